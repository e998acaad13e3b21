// Runs of 32-bit words in one append-only store, where runs may share their words.
//
// A source-lines import gives every address of a source line the same texts, one text at a
// time across all of them (a program built from copies of one source has an address per
// copy). A run grows in place while the word after its end is the one it adds, so those
// addresses keep one copy of their lines between them. Words once written never change: a
// run that cannot grow in place moves to the end with as much room again after it, so its
// growth stays amortised whatever the order of the appends.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zelk/host_types.h"

namespace zelk {

class ZELK_HOST_API SharedRuns {
 public:
  struct Run {
    uint32_t start = 0, count = 0;
  };
  // Reserved: no word appended may have this value.
  static constexpr uint32_t kRoom = UINT32_MAX;

  void clear();
  // Adds w at the end of r, which may be empty.
  void append(Run& r, uint32_t w);
  uint32_t at(uint32_t i) const { return blocks_[i >> kBlockBits][i & kBlockMask]; }
  // The word append(r, w) would take in place, shared with another run; kRoom when none.
  uint32_t shared_next(const Run& r) const {
    const uint32_t next = r.count == 0 ? last_start_ : r.start + r.count;
    return next < size_ ? at(next) : kRoom;
  }
  // Words in the store, taken or kept as room.
  uint32_t size() const { return size_; }

 private:
  // Blocks that never move: no copy and no slack when the store grows.
  static constexpr uint32_t kBlockBits = 16, kBlockMask = (1u << kBlockBits) - 1;
  uint32_t& word(uint32_t i) { return blocks_[i >> kBlockBits][i & kBlockMask]; }
  void push(uint32_t w);

  std::vector<std::unique_ptr<uint32_t[]>> blocks_;
  uint32_t size_ = 0;
  uint32_t last_start_ = kRoom;  // where the run begun last starts
};

}  // namespace zelk
