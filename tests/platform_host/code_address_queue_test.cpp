// The analysis queue against an ordered set: same addresses out, in the same order,
// whatever the mix of bulk runs, stray pushes and pops; an address queued again right after
// a pop took it waits again.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "code/address_queue.h"

namespace zelk::code {
namespace {

TEST(AddressQueue, BehavesAsAnOrderedSet) {
  struct Case {
    const char* name;
    int rounds, batch, pops;
    uint32_t stray_every;  // one push in this many lands away from the sweep
  };
  const Case cases[] = {
      {"one big run, then drained", 1, 5000, 6000, 4},
      {"runs merged into a run being read", 40, 300, 200, 4},
      {"few pushes between pops go to the heap", 400, 3, 2, 4},
      {"bulks packed while they come in, then mixed with pops", 3, 100000, 1000, 4},
      {"a sweep with a few strays: its ascending runs are merged", 3, 100000, 1000, 2048},
      {"a sweep with hardly a stray", 2, 70000, 500, 1u << 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddressQueue q;
    std::set<address_t> ref;
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    address_t sweep = 0x1000;
    auto push = [&](address_t ea) {
      ref.insert(ea);
      q.push(ea);
    };
    for (int r = 0; r < c.rounds; ++r) {
      for (int i = 0; i < c.batch; ++i) {
        // Mostly ascending like an instruction sweep, with repeats and strays.
        const uint32_t k = next() >> 16;
        address_t ea = k % c.stray_every == 0 ? 0x1000 + k % 8192 : (sweep += k % 3);
        push(ea);
        if (k % 7 == 0) push(ea);
      }
      for (int i = 0; i < c.pops && !ref.empty(); ++i) {
        ASSERT_FALSE(q.empty());
        const address_t ea = q.pop();
        ASSERT_EQ(ea, *ref.begin());
        ref.erase(ref.begin());
        // The work of an address often queues it again.
        if (i % 5 == 0) push(ea);
      }
    }
    while (!ref.empty()) {
      ASSERT_EQ(q.pop(), *ref.begin());
      ref.erase(ref.begin());
    }
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.size(), 0u);
  }
}

}  // namespace
}  // namespace zelk::code
