// Placeholder definitions until the named-type import and its builders are written.
#include "dbghelp/type_import.h"

namespace ImageHlp {
int32_t ImportType(const typeinfoex_t&, const char*, bool) { return -1; }
bool AddUdtMembers(const typeinfoex_t&, host_struct_record_t*, int32_t, const char*) { return false; }
int32_t BuildUdtType(const typeinfoex_t&, type_string_t&, fields_string_t&, uint8_t&, const char*) { return -1; }
bool AddEnumConstants(const typeinfoex_t&, uint32_t) { return false; }
int32_t BuildEnumType(const typeinfoex_t&, type_string_t&, fields_string_t&) { return -1; }
} // namespace ImageHlp
