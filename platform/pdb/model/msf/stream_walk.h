// A walk over the records of a stream that knows whether it reached the stream's end.
// LLVM 14's VarStreamArray::begin(bool*) never sets its flag: a record that cannot be read ends
// the walk as the end of the stream does, so the offset reached is what tells the two apart.
#pragma once

#include <cstdint>

#include <llvm/Support/BinaryStreamArray.h>

namespace zelk::pdb {

// Calls visit(iterator) for each record, in order, while it answers true. True when the
// records visited cover the stream to its end (a walk the visitor stopped counts as short).
template <typename T, typename E, typename Visit>
bool walk_to_end(const llvm::VarStreamArray<T, E>& array, Visit&& visit) {
  uint64_t reached = array.skew();
  for (auto it = array.begin(), e = array.end(); it != e; ++it) {
    if (!visit(it)) return false;
    reached = uint64_t{it.offset()} + it.getRecordLength();
  }
  return reached >= array.getUnderlyingStream().getLength();
}

}  // namespace zelk::pdb
