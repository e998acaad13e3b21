// The engine's table of live symbol objects against a plain map, over inserts and erases that
// collide, wrap around the table's end and grow it.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "dia/live_symbols.h"

namespace {

using zelk::dia::DiaSymbol;
using zelk::dia::LiveSymbols;

DiaSymbol* fake_object(uintptr_t n) { return reinterpret_cast<DiaSymbol*>(n * 16); }

TEST(LiveSymbols, AgreesWithAMapOverInsertsAndErases) {
  LiveSymbols live;
  std::map<uint32_t, DiaSymbol*> expected;
  std::mt19937 random(7);
  for (int step = 0; step < 200000; ++step) {
    // Few ids, so that slots are reused and runs of collisions form and break up.
    const uint32_t id = random() % 3000;
    DiaSymbol* const mine = fake_object(id + 1);
    if (random() % 3 != 0) {
      const bool fresh = id != 0 && expected.emplace(id, mine).second;
      EXPECT_EQ(live.insert(id, mine), fresh) << id;
    } else {
      // An erase by another object than the one filed leaves the entry.
      const bool own = random() % 4 != 0;
      live.erase(id, own ? mine : fake_object(id + 5000));
      if (own) expected.erase(id);
    }
    if (step % 997 == 0) {
      ASSERT_EQ(live.size(), expected.size());
      for (uint32_t probe = 0; probe < 3000; ++probe) {
        auto it = expected.find(probe);
        ASSERT_EQ(live.find(probe), it == expected.end() ? nullptr : it->second) << probe;
      }
    }
  }
  EXPECT_EQ(live.find(0), nullptr);
}

}  // namespace
