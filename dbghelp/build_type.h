// DbgHelp type records as host type strings, and those strings applied at addresses, on
// structure members and under names.
#pragma once

#include <cstdint>

#include "dbghelp/scope_symbols.h"
#include "dbghelp/typeinfo_record.h"
#include "dbwrite/type_string.h"
#include "zelk/host_records.h"

namespace ImageHlp {

// Writes the type of record into type (and the parameter names into fields). by_reference is
// set only below a pointer. False when nothing was written; throws not_convertible, both
// outputs emptied, for a type without an exact host form.
bool BuildType(const typeinfoex_t& record, type_string_t& type, fields_string_t* fields,
               const scope_symbols_t* scope, bool by_reference);
// Builds and applies the type at ea (a pointer to it in a segment of external definitions).
bool ApplyType(uint32_t ea, const typeinfoex_t& record, const scope_symbols_t* scope);
// Builds the type and sets it on the member.
bool SetMemberType(host_struct_record_t* sptr, host_member_record_t* mptr, const typeinfoex_t& record, bool flag);
// Builds the type and stores it under the name: the id of the structure or enumeration that
// bears the name, 0 stored, -1 not stored. value, when given, points at the 4 bytes of the
// host's 32-bit value.
int32_t StoreNamedType(const char* name, const typeinfoex_t& record, uint32_t flags, const uint32_t* sclass,
                       const char* cmt, const uint8_t* value);

} // namespace ImageHlp
