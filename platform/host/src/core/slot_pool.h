// Objects that stay where they are until released, kept in large blocks rather than
// allocated one by one; it tells whether a pointer is one of its live objects.
//
// The host hands out pointers to records (structures, members, functions) and takes them
// back; with hundreds of thousands of them, one allocation each plus a hash map to recognise
// the pointers costs more than the records themselves. An object also has a 32-bit index, for
// lists of them at half the size of pointers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zelk {

template <class T, size_t kPerBlock>
class SlotPool {
 public:
  // A default-constructed object; its address stays until release() or clear().
  T* allocate() { return &at(allocate_index()); }
  // The same, by its index.
  uint32_t allocate_index() {
    uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (blocks_.empty() || used_ == kPerBlock) add_block();
      index = static_cast<uint32_t>((blocks_.size() - 1) * kPerBlock + used_++);
    }
    blocks_[index / kPerBlock].live[index % kPerBlock] = true;
    return index;
  }

  void release(T* p) {
    *p = T{};
    const uint32_t index = index_of(p);
    blocks_[index / kPerBlock].live[index % kPerBlock] = false;
    free_.push_back(index);
  }

  // The live object starting at p; nullptr for anything else (a released one, a pointer
  // inside an object, memory of another kind).
  T* find(const void* p) const {
    auto [block, slot] = locate(p);
    if (!block || !block->live[slot]) return nullptr;
    return &block->slots[slot];
  }

  // The index of a live object; at(index_of(p)) is p.
  uint32_t index_of(const T* p) const {
    auto [block, slot] = locate(p);
    return static_cast<uint32_t>((block - blocks_.data()) * kPerBlock + slot);
  }
  T& at(uint32_t index) { return blocks_[index / kPerBlock].slots[index % kPerBlock]; }
  const T& at(uint32_t index) const { return blocks_[index / kPerBlock].slots[index % kPerBlock]; }

  void clear() {
    blocks_.clear();
    by_address_.clear();
    free_.clear();
    free_.shrink_to_fit();
    used_ = 0;
  }

 private:
  struct Block {
    std::unique_ptr<T[]> slots;
    std::vector<bool> live;
  };

  void add_block() {
    blocks_.push_back({std::make_unique<T[]>(kPerBlock), std::vector<bool>(kPerBlock, false)});
    const auto base = reinterpret_cast<uintptr_t>(blocks_.back().slots.get());
    const auto at = std::lower_bound(by_address_.begin(), by_address_.end(), base,
                                     [](const auto& e, uintptr_t a) { return e.first < a; });
    by_address_.insert(at, {base, blocks_.size() - 1});
    used_ = 0;
  }

  std::pair<const Block*, size_t> locate(const void* p) const {
    const auto addr = reinterpret_cast<uintptr_t>(p);
    auto it = std::upper_bound(by_address_.begin(), by_address_.end(), addr,
                               [](uintptr_t a, const auto& e) { return a < e.first; });
    if (it == by_address_.begin()) return {nullptr, 0};
    --it;
    const uintptr_t offset = addr - it->first;
    if (offset >= kPerBlock * sizeof(T) || offset % sizeof(T)) return {nullptr, 0};
    return {&blocks_[it->second], offset / sizeof(T)};
  }

  std::vector<Block> blocks_;
  std::vector<std::pair<uintptr_t, size_t>> by_address_;  // block bases, ascending
  std::vector<uint32_t> free_;                            // released, for reuse
  size_t used_ = 0;                                       // slots taken in the last block
};

}  // namespace zelk
