#include "core/shared_runs.h"

namespace zelk {

void SharedRuns::clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  size_ = 0;
  last_start_ = kRoom;
}

void SharedRuns::push(uint32_t w) {
  if ((size_ >> kBlockBits) == blocks_.size()) blocks_.push_back(std::make_unique<uint32_t[]>(size_t(1) << kBlockBits));
  word(size_++) = w;
}

void SharedRuns::append(Run& r, uint32_t w) {
  if (r.count == 0) {
    // The runs of one source line start together: the one begun last may already hold w.
    if (last_start_ != kRoom && at(last_start_) == w) {
      r = Run{last_start_, 1};
      return;
    }
    r = Run{size_, 1};
    last_start_ = size_;
    push(w);
    return;
  }
  const uint32_t end = r.start + r.count;
  if (end == size_) {
    push(w);
  } else if (at(end) == kRoom) {
    word(end) = w;
  } else if (at(end) != w) {
    // Another run wrote past this one: move it to the end, with room to grow again.
    const uint32_t start = size_;
    for (uint32_t i = r.start; i < end; ++i) push(at(i));
    push(w);
    for (uint32_t i = 0; i <= r.count; ++i) push(kRoom);
    r.start = start;
  }
  ++r.count;
}

}  // namespace zelk
