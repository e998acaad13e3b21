// The records of a stream read straight from the mapped file where they lie inside one block.
// Through MappedBlockStream each record costs two virtual reads with a block search apiece,
// and the model reads a module record again on every symbol it is asked for.
#pragma once

#include <cstdint>
#include <vector>

#include <llvm/ADT/ArrayRef.h>

namespace llvm::pdb {
class PDBFile;
}

namespace zelk::pdb {

class BlockView {
 public:
  // Maps the first length bytes of the stream; a block the file cannot give is left unmapped.
  void map(const llvm::pdb::PDBFile& file, uint32_t stream, uint32_t length);

  // The whole record (its prefix included) at the offset, or empty when it crosses a block,
  // runs past the mapped length, lies in an unmapped block or declares a length below 2: the
  // caller then reads it through the stream, which also judges the damage.
  llvm::ArrayRef<uint8_t> record(uint32_t offset) const {
    if (offset >= length_ || length_ - offset < 4) return {};
    uint32_t block = offset >> shift_;
    uint32_t inside = offset & (block_size_ - 1);
    if (block >= blocks_.size() || !blocks_[block] || block_size_ - inside < 4) return {};
    const uint8_t* p = blocks_[block] + inside;
    uint32_t total = uint32_t{p[0]} + (uint32_t{p[1]} << 8) + 2;
    if (total < 4 || total > block_size_ - inside || total > length_ - offset) return {};
    return {p, total};
  }

  // Copies size bytes at the offset, across blocks; false when they are not all mapped.
  bool read(uint32_t offset, void* out, uint32_t size) const;
  // Every block of the mapped length is mapped.
  bool whole() const;
  uint32_t length() const { return length_; }

 private:
  std::vector<const uint8_t*> blocks_;
  uint32_t block_size_ = 1;
  uint32_t shift_ = 0;
  uint32_t length_ = 0;
};

}  // namespace zelk::pdb
