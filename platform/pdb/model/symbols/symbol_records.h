// The symbol records the module streams and the symbol record stream both hold: static and
// thread-local data, constants and typedefs, decoded the same wherever they lie.
#pragma once

#include <cstdint>

#include <llvm/DebugInfo/CodeView/CVRecord.h>

#include "model/base/symbol.h"

namespace zelk::pdb {

class SectionTable;
class TypeStreams;

class SymbolRecords {
 public:
  SymbolRecords(const TypeStreams& types, const SectionTable& sections) : types_(types), sections_(sections) {}

  bool decode_data(uint16_t kind, llvm::codeview::CVSymbol sym, Symbol& s) const;
  bool decode_constant(llvm::codeview::CVSymbol sym, Symbol& s) const;
  bool decode_typedef(llvm::codeview::CVSymbol sym, Symbol& s) const;

 private:
  const TypeStreams& types_;
  const SectionTable& sections_;
};

// The record at an offset that a walk over the array gave; empty when there is none.
inline llvm::codeview::CVSymbol symbol_at(const llvm::codeview::CVSymbolArray& array, uint32_t offset) {
  auto it = array.at(offset);
  return it == array.end() ? llvm::codeview::CVSymbol() : *it;
}

}  // namespace zelk::pdb
