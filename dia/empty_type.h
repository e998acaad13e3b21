// Whether a named type of the PDB has no content, for the types chooser's "empty" filter.
#pragma once

#include "dia/dia_symbol.h"

namespace DIA {

// A UDT or enumeration without children (a count the engine does not give counts as none),
// a typedef of nothing; false for any other tag. Looks the symbols up in dia_session.
bool IsEmptyType(const DiaSymbol& record);

} // namespace DIA
