// The symbol objects the engine keeps after their last release, decoded, in two rings: types,
// which a walk comes back to from all over the PDB (a few thousand of them serve a million
// symbols), and the rest, which a walk asks for again soon or not for a long while. In one
// ring the flood of functions, blocks and locals pushes more of the types out between two
// uses.
//
// A slot holds an object only while the object is kept: taking one up again empties its slot,
// so no two slots ever hold one object and a slot's object is never checked before it goes.
// The displaced oldest one is handed back (see next_out: it was last touched thousands of
// releases ago, and the engine fetches it ahead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zelk::dia {

class DiaSymbol;

class KeptSymbols {
 public:
  static constexpr uint32_t room = 2048;  // per ring, a power of two

  // Files the object as the newest of its ring and writes its slot to slot; returns the
  // oldest one it displaces, null while the ring has room.
  DiaSymbol* keep(DiaSymbol* object, bool is_type, uint32_t& slot) {
    Ring& ring = rings_[is_type ? 1 : 0];
    if (ring.slots.empty()) ring.slots.assign(room, nullptr);
    DiaSymbol* oldest = ring.slots[ring.next];
    ring.slots[ring.next] = object;
    slot = (is_type ? room : 0) + ring.next;
    ring.next = (ring.next + 1) & (room - 1);
    return oldest;
  }

  // The object the next keep into that ring displaces, null when there is none.
  const DiaSymbol* next_out(bool is_type) const {
    const Ring& ring = rings_[is_type ? 1 : 0];
    return ring.slots.empty() ? nullptr : ring.slots[ring.next];
  }

  // Empties the slot of an object taken up again; a slot that holds another is left.
  void take(const DiaSymbol* object, uint32_t slot) {
    Ring& ring = rings_[slot >= room ? 1 : 0];
    const uint32_t at = slot & (room - 1);
    if (at < ring.slots.size() && ring.slots[at] == object) ring.slots[at] = nullptr;
  }

  // Hands every object still kept to f, emptying the rings.
  template <typename F>
  void drain(F&& f) {
    for (Ring& ring : rings_)
      for (DiaSymbol*& object : ring.slots)
        if (object) f(std::exchange(object, nullptr));
  }

 private:
  struct Ring {
    std::vector<DiaSymbol*> slots;
    uint32_t next = 0;  // the slot the next one takes, which holds the oldest
  };
  Ring rings_[2];
};

}  // namespace zelk::dia
