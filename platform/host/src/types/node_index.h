// 32-bit values by node id: open addressing in one array of (id, value) pairs, at most
// three quarters full, removal shifting the run back.
//
// A structure a function's frame: tens of thousands of them, where a node-based map cost a
// heap node each, three times the pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelk/host_types.h"

namespace zelk::types {

class NodeIndex {
 public:
  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    bits_ = 0;
    size_ = 0;
  }
  // The value of id; nullptr when it has none.
  const uint32_t* find(node_id_t id) const {
    if (slots_.empty() || id == kFree) return nullptr;
    for (size_t i = slot_of(id);; i = next(i)) {
      if (slots_[i].id == id) return &slots_[i].value;
      if (slots_[i].id == kFree) return nullptr;
    }
  }
  // Sets the value of id (not 0).
  void set(node_id_t id, uint32_t value) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    size_t i = slot_of(id);
    while (slots_[i].id != kFree && slots_[i].id != id) i = next(i);
    if (slots_[i].id == kFree) ++size_;
    slots_[i] = {id, value};
  }
  void erase(node_id_t id) {
    if (slots_.empty() || id == kFree) return;
    size_t i = slot_of(id);
    while (slots_[i].id != id) {
      if (slots_[i].id == kFree) return;
      i = next(i);
    }
    // The pairs after the freed slot in its run move back to it unless their own slot lies
    // after it (cyclically), so that every pair stays reachable from its slot.
    const size_t mask = slots_.size() - 1;
    for (size_t j = next(i); slots_[j].id != kFree; j = next(j)) {
      const size_t home = slot_of(slots_[j].id);
      if (((j - home) & mask) >= ((j - i) & mask)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = {};
    --size_;
  }

 private:
  static constexpr node_id_t kFree = 0;
  struct Slot {
    node_id_t id = kFree;
    uint32_t value = 0;
  };

  size_t slot_of(node_id_t id) const { return size_t((uint32_t(id) * 0x9E3779B1u) >> (32 - bits_)); }
  size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }
  void grow() {
    std::vector<Slot> old(size_t(1) << (bits_ ? bits_ + 1 : 6));
    old.swap(slots_);
    bits_ = bits_ ? bits_ + 1 : 6;
    size_ = 0;
    for (const Slot& s : old)
      if (s.id != kFree) set(s.id, s.value);
  }

  std::vector<Slot> slots_;
  unsigned bits_ = 0;  // slots_ holds 2^bits_ slots
  size_t size_ = 0;
};

}  // namespace zelk::types
