// The symbol objects alive, by id. Every getter that hands out a symbol asks here first, so the
// table is open addressing over a power-of-two size (one probe, no division, no node per
// entry). Id 0 marks a free slot: the engine makes no object for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk::dia {

class DiaSymbol;

class LiveSymbols {
 public:
  // The object of the id, null when none is alive.
  DiaSymbol* find(uint32_t id) const {
    if (id == 0 || slots_.empty()) return nullptr;
    for (size_t i = home(id);; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.id == id) return slot.object;
      if (slot.id == 0) return nullptr;
    }
  }

  // Files the object under the id unless one is filed there already; false then.
  bool insert(uint32_t id, DiaSymbol* object) {
    if (id == 0) return false;
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    size_t i = home(id);
    for (; slots_[i].id != 0; i = (i + 1) & mask())
      if (slots_[i].id == id) return false;
    slots_[i] = {id, object};
    ++count_;
    return true;
  }

  // Removes the id when the object filed under it is this one.
  void erase(uint32_t id, const DiaSymbol* object) {
    if (id == 0 || slots_.empty()) return;
    size_t i = home(id);
    for (; slots_[i].id != id; i = (i + 1) & mask())
      if (slots_[i].id == 0) return;
    if (slots_[i].object != object) return;
    // Backward shift: the entries after the hole that may sit in it move up, so that no
    // search stops early at the hole.
    for (size_t next = (i + 1) & mask(); slots_[next].id != 0; next = (next + 1) & mask()) {
      const size_t want = home(slots_[next].id);
      // The entry at next may move to i when its home is not in (i, next] cyclically.
      const bool stays = i <= next ? (i < want && want <= next) : (i < want || want <= next);
      if (stays) continue;
      slots_[i] = slots_[next];
      i = next;
    }
    slots_[i] = {};
    --count_;
  }

  size_t size() const { return count_; }

 private:
  struct Slot {
    uint32_t id = 0;
    DiaSymbol* object = nullptr;
  };

  size_t mask() const { return slots_.size() - 1; }
  // Ids of one PDB are dense in runs; a multiplicative hash spreads them over the table.
  size_t home(uint32_t id) const { return (id * 0x9E3779B1u) >> shift_; }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    const size_t size = old.empty() ? 64 : old.size() * 2;
    slots_.assign(size, Slot{});
    shift_ = 32;
    for (size_t s = size; s > 1; s >>= 1) --shift_;
    count_ = 0;
    for (const Slot& slot : old)
      if (slot.id != 0) insert(slot.id, slot.object);
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
  unsigned shift_ = 32;
};

}  // namespace zelk::dia
