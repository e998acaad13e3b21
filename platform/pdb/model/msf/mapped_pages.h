// Gives back the resident pages of the streams the model is done with. The PDB is mapped from
// its file read-only, so a page let go is read from the file again when next touched: its
// contents never change, only what the process keeps resident.
#pragma once

#include <cstddef>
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
  // The same for the stream's blocks [first, last) (block numbers within the stream).
  void release_blocks(const llvm::pdb::PDBFile& file, uint32_t stream, size_t first, size_t last) const;

 private:
  const uint8_t* start_ = nullptr;  // null: the buffer is no file mapping
  uint64_t size_ = 0;
  uint64_t page_ = 0;
};

// A walk through one stream in stream order, which lets go the pages it has gone past as it
// goes on: a large PDB's frame data and symbol records are walked through late in the import,
// and the pages of the walk would otherwise stay to its end. The last few blocks stay, for the
// small steps back a walk takes; a longer step back, or a walk that starts over, reads its
// pages from the file again, and they are let go again as it goes past them. Pages go in
// batches: each call to let go costs a flush of the address translations.
class PagesBehind {
 public:
  PagesBehind() = default;
  PagesBehind(const MappedPages& pages, const llvm::pdb::PDBFile& file, uint32_t stream);

  // The walk reads at the offset of the stream.
  void reached(uint64_t offset) {
    const uint64_t block = offset >> shift_;
    if (block < low_ || block >= low_ + kept_blocks + batch_blocks) move(block);
  }

  static constexpr uint64_t kept_blocks = 16;   // behind the walk
  static constexpr uint64_t batch_blocks = 64;  // let go at once

 private:
  void move(uint64_t block);

  const MappedPages* pages_ = nullptr;  // null: nothing is let go
  const llvm::pdb::PDBFile* file_ = nullptr;
  uint32_t stream_ = 0;
  uint32_t shift_ = 63;
  uint64_t low_ = 0;  // the first block the walk may have touched since it was last let go
};

}  // namespace zelk::pdb
