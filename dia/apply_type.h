// DIA::ApplyType: the type of a DIA symbol set on an address (or on a host node by its id).
#pragma once

#include <cstdint>

#include "dia/com_holders.h"
#include "dia/dia_symbol.h"
#include "dia/symbol_sets.h"

namespace DIA {

// Converts the type (with parameter names from scopes) and applies it; an address in a
// segment of external definitions gets a pointer to it. The host's answer; false for a null
// symbol, a type that converts to nothing, or any failure.
bool ApplyType(uint32_t address, const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record,
               const scope_symbols_t* scopes = nullptr);
// The same for a live symbol alone (its record is loaded first).
bool ApplyType(uint32_t address, const com_ptr_holder_t<IDiaSymbol>& symbol, const scope_symbols_t* scopes = nullptr);

} // namespace DIA
