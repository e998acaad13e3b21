// DIA::BuildEnumType: the body of a PDB enumeration's local-type-library form.
#pragma once

#include <cstdint>

#include "dbwrite/type_string.h"
#include "dia/com_holders.h"
#include "dia/dia_symbol.h"

namespace DIA {

// The value deltas into type and the names into fields (both emptied first); the number of
// constants written, 0 without children, -1 for a null symbol, a record that is no
// enumeration or no children enumerator. A constant whose value does not fit in 32 bits
// sets *lossy (when given).
int32_t BuildEnumType(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, type_string_t& type,
                      fields_string_t& fields, bool* lossy = nullptr);

} // namespace DIA
