// DIA::ApplySymbol: one static symbol of the own PDB written at its address.
#pragma once

#include "dia/com_holders.h"
#include "dia/dia_symbol.h"
#include "dia/static_names.h"

namespace DIA {

// At module_base + RVA: a pointer item in a segment of external definitions, code and a
// function for a function or thunk, a data item for data; then its type and its name (into
// names when given, else at once). Nothing while foreign_import is set, for a non-static
// record or an address outside the program. Counts data_count, function_count,
// typeinfo_count and named_count; exceptions of the services it calls pass through.
// scope_block, when given, is set to the id of the block the parameters of a function were
// looked up in (0 when they were not), for a later walk of the same scope.
void ApplySymbol(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, static_names_t* names = nullptr,
                 uint32_t* scope_block = nullptr);

} // namespace DIA
