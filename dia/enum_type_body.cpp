// The body of an enumeration's local-type-library form: value deltas and constant names.
#include "dia/enum_type_body.h"

#include <stdexcept>
#include <string>

#include "dbwrite/enum_constant_entry.h"
#include "dbwrite/variant_int.h"
#include "dia/children.h"
#include "dia/enum_constant_record.h"
#include "dbwrite/enum_constant_value.h"
#include "plugin/glue/fatal_exception.h"
#include "plugin/glue/formatted_text.h"

namespace DIA {

// Returns -1 when nothing can be enumerated, else the number of constants appended, which is below
// the child count when children were skipped.
int32_t BuildEnumType(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, type_string_t& type,
                      fields_string_t& fields, bool* lossy) {
  type.clear();
  fields.clear();
  if (!symbol || record.symTag != SymTagEnum) return -1;
  children_t children(symbol, SymTagData);
  if (!children.enum_symbols) return -1;
  if (children.child_count <= 0) return 0;

  // Carried from one constant to the next. The checks below throw before append_enum_constant is
  // reached, so a refused child changes neither this nor the two strings.
  uint32_t previous = 0;
  int32_t n = 0;
  com_ptr_holder_t<IDiaSymbol> child;
  while (children.next(child)) {
    try {
      const DiaSymbol constant(child);
      CheckEnumConstant(constant);
      if (!constant.presence_bits.test(4) || constant.name.is_null())
        throw std::logic_error("name is missing or not convertible");
      // The cast keeps the low 32 bits: 0x100000005 becomes 5.
      const uint32_t value = static_cast<uint32_t>(variant_to_int64(constant.value));
      append_enum_constant(type, fields, constant.display_name(), value, previous);
      ++n;
      // Only ever set to true here, so the caller must initialize it.
      if (lossy && !constant_fits_32_bits(constant.value)) *lossy = true;
    } catch (...) {
      if (handling_fatal_exception()) throw;
    }
  }
  return n;
}

} // namespace DIA
