#include "dia/apply_type.h"

#include "dbwrite/applied_type.h"
#include "dbwrite/not_convertible.h"
#include "dia/build_type.h"
#include "dia/type_queries.h"
#include "plugin/glue/fatal_exception.h"
#include "zelk/host_typelib.h"

namespace DIA {

bool ApplyType(uint32_t address, const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record,
               const scope_symbols_t* scopes) {
  if (!symbol) return false;
  try {
    type_string_t type;
    fields_string_t fields;
    if (!BuildType(symbol, record, type, &fields, scopes, false)) return false;
    return apply_built_type(address, type, fields);
  } catch (...) {
    if (handling_fatal_exception()) throw;
    return false;
  }
}

bool ApplyType(uint32_t address, const com_ptr_holder_t<IDiaSymbol>& symbol, const scope_symbols_t* scopes) {
  if (!symbol) return false;
  type_string_t type;
  fields_string_t fields;
  // The form that loads the record itself may use the conversion kept for an item of the same
  // type. Only a failed conversion gives false here: what the load throws goes on, as it did
  // when the record was loaded outside the first form.
  try {
    if (!BuildType(symbol, type, &fields, scopes, false)) return false;
  } catch (const not_convertible&) {
    return false;
  }
  try {
    return apply_built_type(address, type, fields);
  } catch (...) {
    if (handling_fatal_exception()) throw;
    return false;
  }
}

} // namespace DIA
