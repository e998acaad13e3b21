// Built DbgHelp types handed to the host: at an address, on a structure or frame member, and
// under a name in the local type library. Each swallows every conversion failure.
#include <cstring>

#include "dbghelp/build_type.h"
#include "dbwrite/applied_type.h"
#include "dbwrite/member_field_names.h"
#include "dbwrite/named_types.h"
#include "plugin/glue/fatal_exception.h"
#include "zelk/host_structs.h"
#include "zelk/host_typelib.h"

namespace ImageHlp {

bool ApplyType(uint32_t ea, const typeinfoex_t& record, const scope_symbols_t* scope) {
  if (record.SymIndex == 0) return false;
  try {
    type_string_t type;
    fields_string_t fields;
    if (!BuildType(record, type, &fields, scope, false)) return false;
    return apply_built_type(ea, type, fields);
  } catch (...) {
    if (handling_fatal_exception()) throw;
    return false;
  }
}

bool SetMemberType(host_struct_record_t* sptr, host_member_record_t* mptr, const typeinfoex_t& record, bool flag) {
  if (sptr == nullptr || mptr == nullptr || record.SymIndex == 0) return false;
  try {
    type_string_t type;
    fields_string_t fields;
    if (!BuildType(record, type, &fields, nullptr, false)) return false;
    if (!host_set_member_type(sptr, mptr, type.bytes(), flag ? 1 : 0)) return false;
    set_member_field_names(*mptr, fields);
    return true;
  } catch (...) {
    if (handling_fatal_exception()) throw;
    return false;
  }
}

int32_t StoreNamedType(const char* name, const typeinfoex_t& record, uint32_t flags, const uint32_t* sclass,
                       const char* cmt, const uint8_t* value) {
  if (name == nullptr || *name == '\0' || record.SymIndex == 0) return -1;
  try {
    type_string_t type;
    fields_string_t fields;
    if (!BuildType(record, type, &fields, nullptr, false)) return -1;
    // The host takes the value itself; every caller here passes none.
    uint32_t host_value = 0;
    if (value != nullptr) std::memcpy(&host_value, value, sizeof host_value);
    return save_named_type(name, type, fields, static_cast<int>(flags), sclass, cmt, nullptr, host_value);
  } catch (...) {
    if (handling_fatal_exception()) throw;
    return -1;
  }
}

} // namespace ImageHlp
