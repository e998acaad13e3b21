#include "model/type_table.h"

#include <llvm/DebugInfo/PDB/Native/TpiStream.h>

namespace zelk::pdb {

bool TypeTable::load(llvm::pdb::TpiStream& stream) {
  records_.clear();
  if (stream.TypeIndexBegin() != first_type_index) return false;
  bool had_error = false;
  const auto& array = stream.typeArray();
  // Each record takes at least 4 bytes; a count above that is not believed.
  uint64_t declared = static_cast<uint64_t>(stream.TypeIndexEnd()) - first_type_index;
  for (auto it = array.begin(&had_error), e = array.end(); it != e; ++it) {
    if (records_.size() >= declared || records_.size() >= 0x00F00000u) break;
    records_.push_back(*it);
  }
  return true;
}

}  // namespace zelk::pdb
