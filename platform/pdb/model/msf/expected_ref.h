// A reference LLVM's PDB readers give as an llvm::Expected: null where it gave an error.
#pragma once

#include <llvm/Support/Error.h>

namespace zelk::pdb {

template <typename T>
T* take(llvm::Expected<T&> e) {
  if (!e) {
    llvm::consumeError(e.takeError());
    return nullptr;
  }
  return &*e;
}

}  // namespace zelk::pdb
