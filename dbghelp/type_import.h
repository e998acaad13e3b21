// Named types of a DbgHelp PDB into the database: the single entry ImportType and the
// structure and enumeration builders it calls.
#pragma once

#include <cstdint>

#include "dbghelp/typeinfo_record.h"
#include "dbwrite/type_string.h"
#include "zelk/host_records.h"

namespace ImageHlp {

// A typedef, enumeration or UDT under its (scope-qualified) name: -1 not imported, 0 known
// by name only in the local type library, else the host id of the structure or enumeration.
int32_t ImportType(const typeinfoex_t& record, const char* scope_name, bool by_reference);
// The members of udt added to the host structure at offset, names prefixed.
bool AddUdtMembers(const typeinfoex_t& udt, host_struct_record_t* sptr, int32_t offset, const char* prefix);
// The type-string body of a structure or union; -1 on failure (both strings empty).
int32_t BuildUdtType(const typeinfoex_t& udt, type_string_t& type, fields_string_t& fields, uint8_t& align,
                     const char* prefix);
// The constants of an enumeration added to the host enumeration.
bool AddEnumConstants(const typeinfoex_t& enum_rec, uint32_t enum_id);
// The type-string body of an enumeration: -1 invalid, else the number of constants written.
int32_t BuildEnumType(const typeinfoex_t& enum_rec, type_string_t& type, fields_string_t& fields);

} // namespace ImageHlp
