// The members of one structure: 32-bit indices in the table's member pool, in order.
//
// Most structures are function frames of a handful of members: up to kInline indices lie in
// the list itself, in the room a heap pointer takes; longer lists grow to what the heap block
// holds anyway while short, by half beyond.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace zelk::types {

class MemberList {
 public:
  static constexpr uint32_t kInline = 4;

  MemberList() = default;
  MemberList(const MemberList&) = delete;
  MemberList& operator=(const MemberList&) = delete;
  MemberList(MemberList&& other) noexcept { take(other); }
  MemberList& operator=(MemberList&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~MemberList() { release(); }

  uint32_t* begin() { return data(); }
  uint32_t* end() { return data() + size_; }
  const uint32_t* begin() const { return data(); }
  const uint32_t* end() const { return data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint32_t operator[](size_t i) const { return data()[i]; }

  void insert(const uint32_t* pos, uint32_t value) {
    const size_t at = pos - begin();
    if (size_ == capacity_) grow();
    uint32_t* d = data();
    std::memmove(d + at + 1, d + at, (size_ - at) * sizeof *d);
    d[at] = value;
    ++size_;
  }
  void push_back(uint32_t value) { insert(end(), value); }
  void clear() { size_ = 0; }
  // Removes the indices f answers true for, keeping the order of the others; how many went.
  template <class F>
  size_t erase_if(F&& f) {
    uint32_t* d = data();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < size_; ++i)
      if (!f(d[i])) d[kept++] = d[i];
    const size_t gone = size_ - kept;
    size_ = kept;
    return gone;
  }

 private:
  // Lists up to this long grow by what fills their heap block.
  static constexpr uint32_t kShortList = 16;

  bool on_heap() const { return capacity_ > kInline; }
  uint32_t* data() { return on_heap() ? heap_ : inline_; }
  const uint32_t* data() const { return on_heap() ? heap_ : inline_; }

  void grow() {
    // A heap block of 16n bytes holds 16n - 8 of the caller's: short lists take all of it.
    const uint32_t capacity = size_ < kShortList
                                  ? uint32_t(((size_ + 1) * sizeof(uint32_t) + 8 + 15) / 16 * 16 - 8) / sizeof(uint32_t)
                                  : size_ + size_ / 2;
    uint32_t* grown = new uint32_t[capacity];
    std::memcpy(grown, data(), size_ * sizeof(uint32_t));
    release();
    heap_ = grown;
    capacity_ = capacity;
  }
  void release() {
    if (on_heap()) delete[] heap_;
    capacity_ = kInline;
  }
  // Takes other's indices, leaving it empty; this holds none.
  void take(MemberList& other) {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.on_heap()) heap_ = other.heap_;
    else std::memcpy(inline_, other.inline_, sizeof inline_);
    other.size_ = 0;
    other.capacity_ = kInline;
  }

  uint32_t size_ = 0;
  uint32_t capacity_ = kInline;
  union {
    uint32_t inline_[kInline];
    uint32_t* heap_;
  };
};

}  // namespace zelk::types
