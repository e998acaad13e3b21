// Finding structures, enumerations and named types by name, and storing named types in
// the local type library. Ids are the host's, -1 for none.
#pragma once

#include <cstdint>
#include <string>

#include "dbwrite/type_string.h"

// The node bearing the name (a structure's node bears its name; other nodes may too), -1 when
// none or the name is empty.
int32_t node_id_by_name(const std::string& name);
// The structure of that name (or of its validated form), -1 when none.
int32_t find_struct_by_name(const char* name);
// The enumeration of that name (or of its validated form), -1 when none.
int32_t find_enum_by_name(const char* name);
// Stores a named type unless a structure or enumeration bears the name (then its id);
// 0 stored, -1 empty name or refused.
int32_t save_named_type(const char* name, const type_string_t& type, const fields_string_t& fields,
                        int flags = 1, const uint32_t* sclass = nullptr, const char* cmt = nullptr,
                        const uint8_t* fieldcmts = nullptr, uint32_t value = 0);
// The structure or enumeration of that name, 0 for a type of the local type library, -1 none.
int32_t find_named_type(const char* name, int flags);
