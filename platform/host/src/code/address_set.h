// Addresses, alone or with a value each, for work done again and again (following a flow,
// making a function, analysing stacks): open addressing in one array, emptied at no cost,
// so that work which keeps it from one call to the next allocates nothing once the array
// has grown to its size.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "zelk/host_types.h"

namespace zelk::code {

template <typename Value>
class AddressMap {
 public:
  // The value of ea, made (value-initialized) when it had none; made tells which.
  Value& at(address_t ea, bool* made = nullptr) {
    // Three quarters full at most: the maps of a large import hold hundreds of thousands of
    // addresses, and half-empty arrays of them cost more than the longer probes.
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    for (size_t i = slot_of(ea);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.stamp != stamp_) {
        s = {ea, stamp_, Value{}};
        ++size_;
        if (made) *made = true;
        return s.value;
      }
      if (s.ea == ea) {
        if (made) *made = false;
        return s.value;
      }
    }
  }
  const Value* find(address_t ea) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = slot_of(ea);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.stamp != stamp_) return nullptr;
      if (s.ea == ea) return &s.value;
    }
  }
  Value* find(address_t ea) { return const_cast<Value*>(std::as_const(*this).find(ea)); }
  bool contains(address_t ea) const { return find(ea) != nullptr; }
  size_t size() const { return size_; }
  size_t capacity() const { return slots_.size(); }
  void clear() {
    size_ = 0;
    // Work over a huge body does not keep its array for all the small ones.
    if (slots_.size() > kKeptSlots) {
      slots_.clear();
      slots_.shrink_to_fit();
    }
    if (++stamp_ == 0) {
      // The stamps went round: old slots could pass for current ones.
      for (Slot& s : slots_) s.stamp = 0;
      stamp_ = 1;
    }
  }

 private:
  struct Slot {
    address_t ea = 0;
    uint32_t stamp = 0;  // the slot holds ea while it is the map's stamp
    [[no_unique_address]] Value value{};
  };
  static constexpr size_t kKeptSlots = size_t(1) << 16;

  // Fibonacci hashing: the high bits of the product, so that runs of nearby addresses spread.
  size_t slot_of(address_t ea) const { return size_t((uint64_t(ea) * 0x9E3779B97F4A7C15ull) >> (64 - bits_)); }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    bits_ = old.empty() ? 6 : bits_ + 1;
    slots_.assign(size_t(1) << bits_, Slot{});
    const uint32_t stamp = stamp_;
    size_ = 0;
    for (const Slot& s : old)
      if (s.stamp == stamp) at(s.ea) = s.value;
  }

  std::vector<Slot> slots_;
  unsigned bits_ = 0;  // slots_ holds 2^bits_ slots
  size_t size_ = 0;
  uint32_t stamp_ = 1;
};

class AddressSet {
 public:
  // True when ea was not in the set.
  bool insert(address_t ea) {
    bool made = false;
    map_.at(ea, &made);
    return made;
  }
  bool contains(address_t ea) const { return map_.contains(ea); }
  size_t size() const { return map_.size(); }
  void clear() { map_.clear(); }

 private:
  struct Nothing {};
  AddressMap<Nothing> map_;
};

}  // namespace zelk::code
