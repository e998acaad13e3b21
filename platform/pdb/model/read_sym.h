// Decoding one CodeView symbol record into LLVM's record type: a damaged record is a false,
// never an unchecked llvm::Error.
#pragma once

#include <llvm/DebugInfo/CodeView/SymbolDeserializer.h>

namespace zelk::pdb {

template <typename T>
bool read_sym(const llvm::codeview::CVSymbol& sym, T& out) {
  if (sym.length() < sizeof(llvm::codeview::RecordPrefix)) return false;
  if (auto err = llvm::codeview::SymbolDeserializer::deserializeAs<T>(sym, out)) {
    llvm::consumeError(std::move(err));
    return false;
  }
  return true;
}

}  // namespace zelk::pdb
