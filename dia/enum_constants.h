// DIA::AddEnumConstants: the constants of a PDB enumeration added to a host enumeration.
#pragma once

#include <cstdint>

#include "dia/com_holders.h"
#include "dia/dia_symbol.h"

namespace DIA {

// False when nothing could be enumerated (null symbol, no enumeration record, enum_id -1,
// no children enumerator); true otherwise. A constant that cannot be added exactly is
// skipped or cut and the enumeration gets the comment "incomplete".
bool AddEnumConstants(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, uint32_t enum_id);

} // namespace DIA
