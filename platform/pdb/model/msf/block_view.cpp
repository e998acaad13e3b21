/*
 * Looks up a stream's blocks in the PDB file once, then serves reads from the kept pointers,
 * turning a stream offset into a block index and a place inside it. The pointers are not owned,
 * and a map that fails leaves a view of length zero.
 */
#include "model/msf/block_view.h"

#include <algorithm>
#include <cstring>

#include <llvm/DebugInfo/MSF/MSFCommon.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>

namespace zelk::pdb {

void BlockView::map(const llvm::pdb::PDBFile& file, uint32_t stream, uint32_t length) {
  blocks_.clear();
  length_ = 0;
  uint32_t size = file.getBlockSize();
  // The shift and mask used on offsets hold only for a power of two.
  if (size == 0 || (size & (size - 1)) != 0) return;
  block_size_ = size;
  shift_ = 0;
  while ((uint32_t{1} << shift_) < size) ++shift_;
  const llvm::msf::MSFStreamLayout layout = file.getStreamLayout(stream);
  if (length > layout.Length) return;
  size_t needed = (uint64_t{length} + size - 1) / size;
  if (needed > layout.Blocks.size()) return;
  blocks_.reserve(needed);
  for (size_t i = 0; i < needed; ++i) {
    auto data = file.getBlockData(layout.Blocks[i], size);
    if (!data) {
      llvm::consumeError(data.takeError());
      // The null keeps later blocks at their own index; reads that touch it fail.
      blocks_.push_back(nullptr);
      continue;
    }
    blocks_.push_back(data->size() == size ? data->data() : nullptr);
  }
  length_ = length;
}

bool BlockView::read(uint32_t offset, void* out, uint32_t size) const {
  // Subtracting after the first test avoids the wrap that offset + size could have.
  if (offset > length_ || length_ - offset < size) return false;
  auto to = static_cast<uint8_t*>(out);
  while (size > 0) {
    const uint32_t block = offset >> shift_;
    const uint32_t inside = offset & (block_size_ - 1);
    if (block >= blocks_.size() || !blocks_[block]) return false;
    // With 4096-byte blocks, 10 bytes at offset 4090 are copied as 6, then 4 from the next block.
    const uint32_t n = std::min(size, block_size_ - inside);
    std::memcpy(to, blocks_[block] + inside, n);
    to += n;
    offset += n;
    size -= n;
  }
  return true;
}

bool BlockView::whole() const {
  return std::find(blocks_.begin(), blocks_.end(), nullptr) == blocks_.end();
}

}  // namespace zelk::pdb
