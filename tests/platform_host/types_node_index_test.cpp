// The index of structures by node id: every pair stays found through growth and removals.
#include "types/node_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_map>

namespace {

using zelk::types::NodeIndex;

// Sets, overwrites and erases ids in a scrambled order (runs of neighbouring slots form and
// break up), checking every id against a plain map after each round.
TEST(NodeIndexTest, AgreesWithAMapThroughSetsAndErasures) {
  NodeIndex index;
  std::unordered_map<uint32_t, uint32_t> expected;
  uint32_t state = 12345;
  auto random = [&] { return state = state * 1103515245u + 12345u; };
  constexpr uint32_t kBase = 0xFF000000u, kIds = 3000;
  for (int round = 0; round < 6; ++round) {
    for (int step = 0; step < 2000; ++step) {
      const uint32_t id = kBase + 1 + random() % kIds;
      if (random() % 3 == 0) {
        index.erase(id);
        expected.erase(id);
      } else {
        const uint32_t value = random();
        index.set(id, value);
        expected[id] = value;
      }
    }
    for (uint32_t id = kBase; id <= kBase + kIds + 1; ++id) {
      const uint32_t* found = index.find(id);
      auto it = expected.find(id);
      ASSERT_EQ(found != nullptr, it != expected.end()) << "round " << round << ", id " << id;
      if (found) {
        EXPECT_EQ(*found, it->second) << "round " << round << ", id " << id;
      }
    }
  }

  struct Case {
    uint32_t id;
    const char* what;
  } absent[] = {{0, "the free marker"}, {kBase + kIds + 7, "never set"}};
  for (const Case& c : absent) {
    EXPECT_EQ(index.find(c.id), nullptr) << c.what;
    index.erase(c.id);  // nothing to erase: nothing changes
  }
  EXPECT_EQ(index.find(kBase + 1) != nullptr, expected.count(kBase + 1) == 1);

  index.clear();
  EXPECT_EQ(index.find(kBase + 1), nullptr) << "cleared";
  index.set(kBase + 1, 7);
  ASSERT_NE(index.find(kBase + 1), nullptr);
  EXPECT_EQ(*index.find(kBase + 1), 7u);
}

}  // namespace
