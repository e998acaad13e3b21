// The block pool behind structure, member and function records: which pointers it recognises.
#include "core/slot_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Exercises a pool of four-slot blocks through the life of its objects: allocation, lookup by
// address, release, reuse and clearing. The string member shows whether a reused slot still holds
// old contents.
struct Item {
  int value = 0;
  std::string text;
};

using Pool = zelk::SlotPool<Item, 4>;

TEST(SlotPoolTest, FindsLiveObjectsOnlyAcrossBlocks) {
  Pool pool;
  std::vector<Item*> items;
  // Ten objects need three blocks (4 + 4 + 2), so lookups have to work across blocks.
  for (int i = 0; i < 10; ++i) {
    items.push_back(pool.allocate());
    items.back()->value = i;
  }
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(pool.find(items[i]), items[i]) << i;
    EXPECT_EQ(pool.find(items[i])->value, i) << i;
  }

  Item outside;
  const char* inside = reinterpret_cast<const char*>(items[1]) + 1;
  struct Case {
    const void* p;
    const char* what;
  } cases[] = {
      {nullptr, "null"},
      {&outside, "an object of the same kind elsewhere"},
      {inside, "a pointer inside an object"},
      {items[3] + 1, "one past a block's last slot"},
  };
  for (const Case& c : cases) EXPECT_EQ(pool.find(c.p), nullptr) << c.what;

  items[5]->text = "kept until released";
  pool.release(items[5]);
  EXPECT_EQ(pool.find(items[5]), nullptr) << "released";
  // The third block still has two unused slots, yet the released one is preferred.
  Item* again = pool.allocate();
  EXPECT_EQ(again, items[5]) << "a released slot is taken again";
  EXPECT_TRUE(again->text.empty()) << "and starts afresh";
  EXPECT_EQ(pool.find(again), again);

  pool.clear();
  // The old pointer is only looked up here, not dereferenced, as its object is gone.
  EXPECT_EQ(pool.find(items[0]), nullptr) << "cleared";
  EXPECT_NE(pool.find(pool.allocate()), nullptr);
}

}  // namespace
