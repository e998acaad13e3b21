// Placeholder definitions until the type-string builder and the type application are written.
#include "dbghelp/build_type.h"

namespace ImageHlp {
bool BuildType(const typeinfoex_t&, type_string_t&, fields_string_t*, const scope_symbols_t*, bool) { return false; }
bool ApplyType(uint32_t, const typeinfoex_t&, const scope_symbols_t*) { return false; }
bool SetMemberType(host_struct_record_t*, host_member_record_t*, const typeinfoex_t&, bool) { return false; }
int32_t StoreNamedType(const char*, const typeinfoex_t&, uint32_t, const uint32_t*, const char*, const uint8_t*) {
  return -1;
}
} // namespace ImageHlp
