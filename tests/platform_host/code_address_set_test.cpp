// The walk's address set against an ordered set: the same answers to insert and contains,
// over rounds emptied by clear, through growth, after a huge round gave its array back, and
// at the ends of the address range.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "code/address_set.h"

namespace zelk::code {
namespace {

TEST(AddressSet, BehavesAsASetEmptiedByClear) {
  struct Case {
    const char* name;
    int rounds, inserts;
    uint32_t spread;  // addresses drawn from [base, base + spread)
  };
  const Case cases[] = {
      {"small rounds, many repeats", 200, 40, 64},
      {"rounds that grow the array", 20, 3000, 1u << 20},
      {"a huge round, then small ones", 1, 200000, 1u << 24},
      {"dense addresses", 10, 5000, 5000},
  };
  AddressSet set;  // one for all cases: what a round leaves must not show in the next
  uint32_t seed = 4321;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int r = 0; r < c.rounds + 2; ++r) {
      set.clear();
      EXPECT_EQ(set.size(), 0u);
      std::set<address_t> ref;
      const address_t base = 0x401000 + (next() >> 12);
      // The last two rounds of a case are small: the array left by the big ones is reset.
      const int inserts = r < c.rounds ? c.inserts : 50;
      for (int i = 0; i < inserts; ++i) {
        const address_t ea = base + (next() >> 8) % c.spread;
        ASSERT_EQ(set.contains(ea), ref.count(ea) == 1);
        ASSERT_EQ(set.insert(ea), ref.insert(ea).second);
        ASSERT_TRUE(set.contains(ea));
      }
      EXPECT_EQ(set.size(), ref.size());
      for (const address_t ea : ref) ASSERT_TRUE(set.contains(ea));
      for (int i = 0; i < 100; ++i) {
        const address_t ea = base + (next() >> 8) % (c.spread * 2);
        ASSERT_EQ(set.contains(ea), ref.count(ea) == 1);
      }
    }
  }
  set.clear();
  for (const address_t ea : {address_t(0), address_t(0xFFFFFFFF), address_t(0x80000000)}) {
    EXPECT_FALSE(set.contains(ea));
    EXPECT_TRUE(set.insert(ea));
    EXPECT_FALSE(set.insert(ea));
    EXPECT_TRUE(set.contains(ea));
  }
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace zelk::code
