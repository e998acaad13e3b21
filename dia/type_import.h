// The single entry for named types (typedefs, enumerations, UDTs) into the database.
#pragma once

#include <cstdint>

#include "dia/com_holders.h"
#include "dia/dia_symbol.h"

namespace DIA {

// -1 not imported (or not now: its import is under way and as_reference is false), 0 known by
// name only in the local type library, else the host id of the type.
int32_t ImportType(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, bool as_reference);

} // namespace DIA
