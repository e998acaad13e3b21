#include "dia/apply_type.h"

#include "dbwrite/type_bytes.h"
#include "dia/build_type.h"
#include "dia/type_queries.h"
#include "plugin/glue/fatal_exception.h"
#include "zelk/host_bytes.h"
#include "zelk/host_typelib.h"

namespace DIA {

bool ApplyType(uint32_t address, const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record,
               const scope_symbols_t* scopes) {
  if (!symbol) return false;
  try {
    type_string_t type;
    fields_string_t fields;
    if (!BuildType(symbol, record, type, &fields, scopes, false)) return false;
    // An item in a segment of external definitions holds a pointer to what the symbol is.
    if (host_address_in_program(address) && host_segment_type_at(address) == HOST_SEG_XTRN)
      type.insert(type.begin(), static_cast<char>(type_byte::pointer));
    return host_apply_type(address, type.bytes(), fields.bytes());
  } catch (...) {
    if (handling_fatal_exception()) throw;
    return false;
  }
}

bool ApplyType(uint32_t address, const com_ptr_holder_t<IDiaSymbol>& symbol, const scope_symbols_t* scopes) {
  if (!symbol) return false;
  DiaSymbol record;
  LoadConvertedType(record, symbol);
  return ApplyType(address, symbol, record, scopes);
}

} // namespace DIA
