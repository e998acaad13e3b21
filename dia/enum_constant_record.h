// The test both enumeration builders make of each child before they take it as a constant.
#pragma once

#include "dia/dia_symbol.h"

namespace DIA {

// Throws fmt_exception naming the first of tag, location and data kind that is not a
// constant's (SymTagData, LocIsConstant, DataIsConstant).
void CheckEnumConstant(const DiaSymbol& constant);

} // namespace DIA
