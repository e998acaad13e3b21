#include "dia/member_type.h"

#include "dia/build_type.h"
#include "dia/fatal_exception.h"
#include "zelk/host_nodes.h"
#include "zelk/host_structs.h"

namespace DIA {

namespace {
// Where a member's node keeps the field names of its type.
constexpr uint32_t field_names_index = 0x3001;
constexpr char field_names_tag = 'S';
} // namespace

bool SetMemberType(host_struct_record_t* sptr, host_member_record_t* mptr, const com_ptr_holder_t<IDiaSymbol>& symbol,
                   const DiaSymbol& record, uint8_t host_flag) {
  if (!symbol || !sptr || !mptr) return false;
  try {
    type_string_t type;
    fields_string_t fields;
    if (!BuildType(symbol, record, type, &fields, nullptr, false)) return false;
    if (!host_set_member_type(sptr, mptr, type.bytes(), host_flag)) return false;
    if (!fields.empty())
      host_node_set_value(mptr->id, field_names_index, fields.c_str(), fields.size() + 1, field_names_tag);
    else
      host_node_delete_value(mptr->id, field_names_index, field_names_tag);
    return true;
  } catch (...) {
    if (handling_fatal_exception()) throw;
    return false;
  }
}

bool SetMemberType(host_struct_record_t* sptr, host_member_record_t* mptr, const com_ptr_holder_t<IDiaSymbol>& symbol,
                   uint8_t host_flag) {
  if (!sptr || !mptr || !symbol) return false;
  const DiaSymbol record(symbol);
  return SetMemberType(sptr, mptr, symbol, record, host_flag);
}

} // namespace DIA
