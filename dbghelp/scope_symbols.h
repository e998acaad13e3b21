// The parameters and locals of a DbgHelp scope, collected through SymSetContext and a
// scope-wide SymEnumSymbols.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "dbghelp/dbghelp.h"

namespace ImageHlp {

// One symbol of a scope: the fixed part of its SYMBOL_INFO (Name[0] zero) and its name.
struct scope_symbol_t {
  SYMBOL_INFO info;
  std::string name;
};
typedef std::deque<scope_symbol_t> scope_symbols_t;

// Puts DbgHelp's scope back to the global scope.
void ResetContext();
// Moves the scope to a DbgHelp address and collects its symbols into the deque; true when the
// scope was set, the enumeration succeeded and a symbol was collected. The scope stays set.
bool GetScopeSymbols(uint64_t address, scope_symbols_t& symbols);
// SymEnumSymbols callback; context is the scope_symbols_t.
BOOL EnumScopeCallback(PSYMBOL_INFO info, ULONG symbol_size, PVOID context);

} // namespace ImageHlp
