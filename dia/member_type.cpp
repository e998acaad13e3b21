#include "dia/member_type.h"

#include "dbwrite/member_field_names.h"
#include "dbwrite/not_convertible.h"
#include "dia/build_type.h"
#include "dia/type_queries.h"
#include "plugin/glue/fatal_exception.h"
#include "zelk/host_structs.h"

namespace DIA {

namespace {

// The built type as the member's, with the names of its fields.
bool store_member_type(host_struct_record_t* sptr, host_member_record_t* mptr, const type_string_t& type,
                       const fields_string_t& fields, uint8_t host_flag) {
  if (!host_set_member_type(sptr, mptr, type.bytes(), host_flag)) return false;
  set_member_field_names(*mptr, fields);
  return true;
}

} // namespace

bool SetMemberType(host_struct_record_t* sptr, host_member_record_t* mptr, const com_ptr_holder_t<IDiaSymbol>& symbol,
                   const DiaSymbol& record, uint8_t host_flag) {
  if (!symbol || !sptr || !mptr) return false;
  try {
    type_string_t type;
    fields_string_t fields;
    if (!BuildType(symbol, record, type, &fields, nullptr, false)) return false;
    return store_member_type(sptr, mptr, type, fields, host_flag);
  } catch (...) {
    if (handling_fatal_exception()) throw;
    return false;
  }
}

bool SetMemberType(host_struct_record_t* sptr, host_member_record_t* mptr, const com_ptr_holder_t<IDiaSymbol>& symbol,
                   uint8_t host_flag) {
  if (!sptr || !mptr || !symbol) return false;
  type_string_t type;
  fields_string_t fields;
  // The form that loads the record itself may use the conversion kept for a variable of the
  // same type. Only a failed conversion gives false here: what the load throws goes on, as it
  // did when the record was loaded outside the first form.
  try {
    if (!BuildType(symbol, type, &fields, nullptr, false)) return false;
  } catch (const not_convertible&) {
    return false;
  }
  try {
    return store_member_type(sptr, mptr, type, fields, host_flag);
  } catch (...) {
    if (handling_fatal_exception()) throw;
    return false;
  }
}

} // namespace DIA
