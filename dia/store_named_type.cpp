/*
 * Converts a DIA symbol to a type string and a field string, then saves both under the given name,
 * turning ordinary failures into -1.
 */
#include "dia/store_named_type.h"

#include "dbwrite/named_types.h"
#include "dia/build_type.h"
#include "plugin/glue/fatal_exception.h"

namespace DIA {

int32_t StoreNamedType(const char* name, const com_ptr_holder_t<IDiaSymbol>& symbol, int flags,
                       const uint32_t* sclass, const char* cmt, uint32_t value) {
  if (!symbol) return -1;
  if (name == nullptr || *name == '\0') return -1;
  try {
    type_string_t type;
    fields_string_t fields;
    if (!BuildType(symbol, type, &fields, nullptr, false)) return -1;
    return save_named_type(name, type, fields, flags, sclass, cmt, nullptr, value);
  } catch (...) {
    // A fatal exception must reach the caller; other exceptions only fail this one type.
    if (handling_fatal_exception()) throw;
    return -1;
  }
}

} // namespace DIA
