// The engine's rings of kept symbol objects: the oldest goes first, each ring on its own, and an
// object taken up and kept again sits in one slot only (two slots would hand it out twice to
// be deleted).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "dia/kept_symbols.h"

namespace {

using zelk::dia::DiaSymbol;
using zelk::dia::KeptSymbols;

constexpr uint32_t room = KeptSymbols::room;

DiaSymbol* object(uintptr_t n) { return reinterpret_cast<DiaSymbol*>(n * 16); }

TEST(KeptSymbols, TheOldestOfItsOwnRingGoesWhenTheRingIsFull) {
  KeptSymbols kept;
  uint32_t slot = 0;
  for (uint32_t i = 1; i <= room; ++i) {
    EXPECT_EQ(kept.keep(object(i), false, slot), nullptr);
    EXPECT_EQ(kept.keep(object(100000 + i), true, slot), nullptr);
  }
  // Types do not push the others out, nor the others types.
  for (uint32_t i = 1; i <= room; ++i) {
    EXPECT_EQ(kept.next_out(true), object(100000 + i));
    EXPECT_EQ(kept.keep(object(200000 + i), true, slot), object(100000 + i));
  }
  EXPECT_EQ(kept.next_out(false), object(1));
  EXPECT_EQ(kept.keep(object(300000), false, slot), object(1));
}

TEST(KeptSymbols, AnObjectTakenUpLeavesItsSlot) {
  KeptSymbols kept;
  uint32_t first = 0, second = 0, other = 0;
  kept.keep(object(1), true, first);
  kept.take(object(1), first);
  kept.keep(object(1), true, second);
  EXPECT_NE(first, second);
  // Its old slot comes round empty; its new one gives it back once.
  int handed_back = 0;
  for (uint32_t i = 0; i < 2 * room; ++i)
    if (kept.keep(object(10 + i), true, other) == object(1)) ++handed_back;
  EXPECT_EQ(handed_back, 1);
  // A slot another object took since is left to it.
  kept.take(object(1), second);
  int drained = 0;
  kept.drain([&](DiaSymbol*) { ++drained; });
  EXPECT_EQ(drained, static_cast<int>(room));
  drained = 0;
  kept.drain([&](DiaSymbol*) { ++drained; });
  EXPECT_EQ(drained, 0);
}

// Against a model of the two rings over random keeps and takes, as the engine makes them: an
// object is kept only while nobody holds it, and handed back at most once per keep.
TEST(KeptSymbols, AgreesWithAModelOverKeepsAndTakes) {
  KeptSymbols kept;
  std::mt19937 random(11);
  std::map<DiaSymbol*, uint32_t> slot_of;  // the objects kept now
  std::vector<DiaSymbol*> order[2];        // every keep, oldest first
  for (int step = 0; step < 100000; ++step) {
    const uint32_t n = 1 + random() % (3 * room);
    DiaSymbol* const o = object(n);
    const bool is_type = n % 3 == 0;
    auto held = slot_of.find(o);
    if (held != slot_of.end()) {
      kept.take(o, held->second);
      slot_of.erase(held);
      continue;
    }
    uint32_t slot = 0;
    DiaSymbol* out = kept.keep(o, is_type, slot);
    // The model: the ring's slot is the keep's position modulo the room; a keep whose object
    // was taken up since left its slot empty.
    std::vector<DiaSymbol*>& keeps = order[is_type];
    DiaSymbol* expected = nullptr;
    if (keeps.size() >= room) {
      DiaSymbol* at = keeps[keeps.size() - room];
      auto still = slot_of.find(at);
      if (still != slot_of.end() && still->second == slot) expected = at;
    }
    ASSERT_EQ(out, expected) << step;
    if (out) slot_of.erase(out);
    keeps.push_back(o);
    slot_of[o] = slot;
  }
  std::set<DiaSymbol*> drained;
  kept.drain([&](DiaSymbol* o) { EXPECT_TRUE(drained.insert(o).second); });
  std::set<DiaSymbol*> expected;
  for (const auto& [o, slot] : slot_of) expected.insert(o);
  EXPECT_EQ(drained, expected);
}

}  // namespace
