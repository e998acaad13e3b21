// Texts kept once each: an id per distinct text, the bytes in large blocks.
//
// Source files and the source text shown as extra lines repeat a lot (one file name per
// line range, the same lines in every copy of inlined or duplicated code); a string per use
// would cost an allocation and a header each, and seconds to free at exit.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "zelk/host_types.h"

namespace zelk {

class ZELK_HOST_API StringPool {
 public:
  StringPool();
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;
  void clear();

  // The id of the text, the same for equal texts; ids count from 0.
  uint32_t intern(std::string_view text);
  // The text of an id; its bytes stay in place until clear() and are followed by a NUL.
  std::string_view text(uint32_t id) const {
    const uint32_t at = starts_[id], block = at >> kOffsetBits, off = at & kOffsetMask;
    // Texts lie back to back: one ends where the next begins, or where its block's texts end.
    const uint32_t end = id + 1 < starts_.size() && starts_[id + 1] >> kOffsetBits == block
                             ? starts_[id + 1] & kOffsetMask
                             : block_used_[block];
    return {blocks_[block].get() + off, end - off - 1};
  }
  const char* c_str(uint32_t id) const {
    const uint32_t at = starts_[id];
    return blocks_[at >> kOffsetBits].get() + (at & kOffsetMask);
  }
  size_t size() const { return starts_.size(); }

 private:
  // Blocks hold up to 1 MB of texts (a longer text gets a block of its own, at its start),
  // so a text's place is 32 bits: its block above the offset in the block.
  static constexpr uint32_t kOffsetBits = 20;
  static constexpr uint32_t kOffsetMask = (1u << kOffsetBits) - 1;
  static constexpr uint32_t kFirstBlock = 1u << 16;

  // The place of the text, stored after the others.
  uint32_t store(std::string_view text);
  void grow_slots();

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<uint32_t> block_used_;  // by block: the bytes its texts (and their NULs) take
  size_t block_size_ = 0;             // of the last block
  // Places of the texts by id: 4 bytes each, where a view would take 16 (there are
  // hundreds of thousands of source lines).
  std::vector<uint32_t> starts_;
  // Open addressing: the low 32 bits of the text's hash above id + 1, 0 for free. A probe
  // compares only the texts of equal hashes, and a growth reads no text: the texts lie all
  // over the blocks.
  std::vector<uint64_t> slots_;
};

}  // namespace zelk
