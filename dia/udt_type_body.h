// DIA::BuildUdtType: the body of a PDB structure's local-type-library form.
#pragma once

#include <cstdint>

#include "dbwrite/type_string.h"
#include "dia/com_holders.h"
#include "dia/dia_symbol.h"

namespace DIA {

// The members' type strings into body and their names into names (bases inlined with the
// prefix "Base::"); the member count, or -1 (body and names emptied) when the UDT cannot be
// written exactly. alignment receives the alignment code (0).
int32_t BuildUdtType(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, type_string_t& body,
                     fields_string_t& names, uint8_t& alignment, const char* prefix = nullptr);

} // namespace DIA
