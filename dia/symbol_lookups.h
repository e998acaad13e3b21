// Lookups on the live symbols of the open session: a symbol by id, the deep comparison of
// two symbols, and the data symbols of the blocks around a code address.
#pragma once

#include <cstdint>

#include "dia/com_holders.h"
#include "dia/dia_symbol.h"
#include "dia/symbol_sets.h"

namespace DIA {

// The symbol of that id from dia_session; null for id 0, without a session or when the
// session does not answer S_OK (a failure is shown).
com_ptr_holder_t<IDiaSymbol> SymbolById(uint32_t id);
// Both null, or both describing the same thing property by property (recursing into the
// lexical parent, the type and the other symbols a symbol refers to).
bool SameSymbol(const com_ptr_holder_t<IDiaSymbol>& a, const com_ptr_holder_t<IDiaSymbol>& b);
bool SameSymbolRecord(const DiaSymbol& a, const DiaSymbol& b);
// Empties scopes, then fills it with the data symbols of the block at rva and of its nested
// blocks; true when it holds a pair afterwards. A block id other than 0 is the one a lookup at
// rva gave before: the block is fetched by it, which costs no search of the function's blocks.
bool GetScopeSymbols(uint32_t rva, scope_symbols_t& scopes, uint32_t block_id = 0);
// Appends the data symbols of block not yet in scopes, then those of its nested blocks, depth
// first; the walk keeps its own stack and the check for a symbol held costs the same at any count.
void CollectScopeData(const com_ptr_holder_t<IDiaSymbol>& block, scope_symbols_t& scopes);
// What a prototype takes of GetScopeSymbols: its pairs of parameter data (tag SymTagData,
// kind DataIsParam) alone, in the same order, their scope records empty. The other data
// symbols are read as far as their tag and kind: a function's locals would cost a name and
// a type each. True when it holds a pair afterwards. block_id, when given, is set to the id of
// the block found at rva (0 without one).
bool GetScopeParameters(uint32_t rva, scope_symbols_t& parameters, uint32_t* block_id = nullptr);

} // namespace DIA
