// DIA::BuildType: the host type string of a DIA symbol's type, with the names of a
// function's parameters when asked for.
#pragma once

#include "dbwrite/type_string.h"
#include "dia/com_holders.h"
#include "dia/dia_symbol.h"
#include "dia/symbol_sets.h"

namespace DIA {

// Empties type (and fields when given), then writes the type of symbol (a symbol that is
// no type converts as its type). Named types are imported first and referred to by name;
// pointer_target is handed to ImportType and is set only below a pointer. scopes: the scope
// list of a function, for the names and registers of its parameters. True when the type
// string is not empty; false when nothing was written. Throws not_convertible, with both
// outputs emptied, for a type without an exact host form.
bool BuildType(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, type_string_t& type,
               fields_string_t* fields = nullptr, const scope_symbols_t* scopes = nullptr,
               bool pointer_target = false);
// The same for a live symbol alone: false for null (outputs untouched), else its record is
// loaded and the first form called. Without scopes, while conversions are kept (see
// dia/kept_conversions.h), the one kept for its type stands in, and so it does for the
// types met below any type.
bool BuildType(const com_ptr_holder_t<IDiaSymbol>& symbol, type_string_t& type, fields_string_t* fields = nullptr,
               const scope_symbols_t* scopes = nullptr, bool pointer_target = false);

} // namespace DIA
