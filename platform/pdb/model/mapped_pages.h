// Gives back the resident pages of the streams the model is done with. The PDB is mapped from
// its file read-only, so a page let go is read from the file again when next touched: its
// contents never change, only what the process keeps resident.
#pragma once

#include <cstdint>

namespace llvm {
class MemoryBuffer;
}

namespace llvm::pdb {
class PDBFile;
}

namespace zelk::pdb {

class MappedPages {
 public:
  // The buffer the PDB is read from; pages are let go only when it maps a file.
  void watch(const llvm::MemoryBuffer& buffer);
  // Lets go the whole pages that only the stream's blocks hold.
  void release_stream(const llvm::pdb::PDBFile& file, uint32_t stream) const;

 private:
  const uint8_t* start_ = nullptr;  // null: the buffer is no file mapping
  uint64_t size_ = 0;
  uint64_t page_ = 0;
};

}  // namespace zelk::pdb
