// The store of one direction of the cross references, against a plain ordered map doing the
// same changes: what it holds, its walks from any second, and what erase_analysis drops.
#include "code/xref_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace {

using zelk::code::XrefStore;
using Model = std::map<std::pair<address_t, address_t>, uint8_t>;
using Records = std::vector<std::tuple<address_t, address_t, uint8_t>>;

constexpr uint8_t kUser = XrefStore::kUser;

Records contents(const XrefStore& s) {
  Records out;
  s.each([&](address_t a, address_t b, uint8_t type, bool user) { out.emplace_back(a, b, type | (user ? kUser : 0)); });
  return out;
}

Records contents(const Model& m) {
  Records out;
  for (const auto& [k, kind] : m) out.emplace_back(k.first, k.second, kind);
  return out;
}

Records walked(const XrefStore& s, address_t first, address_t from) {
  Records out;
  s.walk(first, from, [&](address_t b, uint8_t type, bool user) {
    out.emplace_back(first, b, type | (user ? kUser : 0));
    return true;
  });
  return out;
}

Records walked(const Model& m, address_t first, address_t from) {
  Records out;
  for (auto it = m.lower_bound({first, from}); it != m.end() && it->first.first == first; ++it)
    out.emplace_back(first, it->first.second, it->second);
  return out;
}

// Whether a first address of [start, end) has records.
bool any_in(const Model& m, address_t start, uint64_t end) {
  const auto at = m.lower_bound({start, 0});
  return at != m.end() && at->first.first < end;
}

// any_in of the store against the model for ranges of a few lengths around `near`.
void expect_same_ranges(const XrefStore& s, const Model& m, address_t near) {
  for (address_t start : {address_t(near - 3), near, address_t(near + 1)})
    for (uint64_t length : {0, 1, 3, 16, 300}) {
      const uint64_t end = std::min<uint64_t>(uint64_t(start) + length, 0x100000000);
      ASSERT_EQ(s.any_in(start, end), any_in(m, start, end)) << std::hex << start << " to " << end;
    }
}

void expect_same(const XrefStore& s, const Model& m, const char* step) {
  SCOPED_TRACE(step);
  ASSERT_EQ(contents(s), contents(m));
  EXPECT_EQ(s.size(), m.size());
  EXPECT_EQ(s.empty(), m.empty());
  // Each first address (and its neighbours), walked from its start, its seconds at either
  // end and in the middle, and just past them.
  for (auto it = m.begin(); it != m.end();) {
    const address_t first = it->first.first;
    std::vector<address_t> seconds;
    for (; it != m.end() && it->first.first == first; ++it) seconds.push_back(it->first.second);
    std::vector<address_t> froms = {0};
    for (size_t i : {size_t(0), seconds.size() / 2, seconds.size() - 1})
      froms.insert(froms.end(), {seconds[i], address_t(seconds[i] + 1)});
    for (address_t near : {first, address_t(first - 1), address_t(first + 1)}) {
      for (address_t from : froms)
        ASSERT_EQ(walked(s, near, from), walked(m, near, from)) << std::hex << near << " from " << from;
      const auto at = m.lower_bound({near, 0});
      EXPECT_EQ(s.has(near), at != m.end() && at->first.first == near) << std::hex << near;
      expect_same_ranges(s, m, near);
    }
  }
}

// The kinds the analysis and the user make, and one of a type without a short code.
constexpr uint8_t kKinds[] = {HOST_XREF_CALL, HOST_XREF_JUMP, HOST_XREF_OFFSET, HOST_XREF_READ, HOST_XREF_WRITE,
                              HOST_XREF_JUMP | kUser, HOST_XREF_OFFSET | kUser, 0x21, 0x21 | kUser};

struct Case {
  const char* name;
  // A (first, second) pair drawn from the generator.
  std::function<std::pair<address_t, address_t>(std::mt19937&)> pair;
  int count;
};

TEST(XrefStore, HoldsWalksAndErasesAsAnOrderedMap) {
  auto any = [](std::mt19937& r) { return address_t(r()); };
  const address_t extremes[] = {0, 1, 0xFF, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFF00, 0xFFFFFFFE,
                                0xFFFFFFFF};
  auto extreme = [&](std::mt19937& r) { return extremes[r() % std::size(extremes)]; };
  const Case cases[] = {
      {"instructions to near code",
       [](std::mt19937& r) {
         const address_t from = 0x401000 + r() % 0x3000;
         return std::pair{from, address_t(from + int(r() % 400) - 200)};
       },
       3000},
      {"instructions in address order, now and then going back",
       [next = address_t(0x401000)](std::mt19937& r) mutable {
         next = r() % 16 ? next + r() % 9 : next - r() % 0x600;
         return std::pair{next, address_t(next + int(r() % 0x2000) - 0x1000)};
       },
       4000},
      {"anywhere to anywhere", [&](std::mt19937& r) { return std::pair{any(r), any(r)}; }, 2000},
      {"address extremes", [&](std::mt19937& r) { return std::pair{extreme(r), extreme(r)}; }, 200},
      {"extremes to anywhere and back",
       [&](std::mt19937& r) { return r() % 2 ? std::pair{extreme(r), any(r)} : std::pair{any(r), extreme(r)}; }, 1000},
      {"a few to dozens at neighbouring addresses",
       [](std::mt19937& r) {
         const address_t from = 0x401000 + r() % 64;
         return std::pair{from, address_t(0x400000 + r() % (from % 8 ? 0x10000 : 0x1000000))};
       },
       1200},
      {"hundreds anywhere from each address of a crowded bucket",
       [&](std::mt19937& r) { return std::pair{address_t(0x401000 + r() % 16), any(r)}; }, 6000},
      {"dozens anywhere from every address of a bucket, over its budget",
       [&](std::mt19937& r) { return std::pair{address_t(0x401000 + r() % 256), any(r)}; }, 7680},
      {"many at a few addresses, neighbours beside them",
       [](std::mt19937& r) {
         const address_t firsts[] = {0x401234, 0x401235, 0x4012FF, 0x401300, 0xFFFFFFFF};
         const address_t first = r() % 4 ? firsts[r() % 2] : firsts[r() % std::size(firsts)];
         return std::pair{first, address_t(0x400000 + r() % 0x200000)};
       },
       5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    XrefStore s;
    Model m;
    // Inserts of random records, the store answering as the model does.
    const auto fill = [&](int count) {
      for (int i = 0; i < count; ++i) {
        const auto [a, b] = c.pair(rng);
        const uint8_t kind = kKinds[rng() % std::size(kKinds)];
        const auto [in_model, added] = m.try_emplace({a, b}, kind);
        EXPECT_EQ(s.insert(a, b, kind), std::pair(in_model->second, added));
        // Asked between the changes too, as the analysis asks of its next instruction.
        if (i % 7 == 0) expect_same_ranges(s, m, address_t(a + rng() % 8));
      }
    };
    fill(c.count);
    expect_same(s, m, "filled");

    // Retyped, then erased one by one, some that are not there.
    for (int i = 0; i < c.count / 4; ++i) {
      auto it = std::next(m.begin(), rng() % m.size());
      it->second = kKinds[rng() % std::size(kKinds)];
      s.set_kind(it->first.first, it->first.second, it->second);
    }
    expect_same(s, m, "retyped");
    for (int i = 0; i < c.count / 3 && !m.empty(); ++i) {
      auto it = std::next(m.begin(), rng() % m.size());
      const auto [a, b] = rng() % 4 ? it->first : c.pair(rng);
      EXPECT_EQ(s.erase(a, b), m.erase({a, b}) == 1);
    }
    expect_same(s, m, "erased");

    // The analysis' records of ranges go; the user's stay.
    for (int i = 0; i < 8 && !m.empty(); ++i) {
      const address_t start = std::next(m.begin(), rng() % m.size())->first.first - rng() % 3;
      const uint64_t end = std::min<uint64_t>(uint64_t(start) + (i % 2 ? 1 : rng() % 0x400 + 1), 0x100000000);
      std::vector<std::pair<address_t, address_t>> dropped, expected;
      for (auto it = m.lower_bound({start, 0}); it != m.end() && it->first.first < end;)
        if (it->second & kUser) {
          ++it;
        } else {
          expected.push_back(it->first);
          it = m.erase(it);
        }
      s.erase_analysis(start, end, [&](address_t a, address_t b) { dropped.emplace_back(a, b); });
      EXPECT_EQ(dropped, expected);
      expect_same_ranges(s, m, start);
    }
    expect_same(s, m, "ranges erased");

    // Filled again behind the erasures: nothing the store noted before them misleads it.
    fill(c.count / 4);
    expect_same(s, m, "filled again");

    s.erase_analysis(0, 0x100000000, [&](address_t a, address_t b) { EXPECT_EQ(m.erase({a, b}), 1u); });
    std::erase_if(m, [](const auto& r) { return !(r.second & kUser); });
    expect_same(s, m, "every analysis record erased");
    while (!m.empty()) {
      EXPECT_TRUE(s.erase(m.begin()->first.first, m.begin()->first.second));
      m.erase(m.begin());
    }
    expect_same(s, m, "emptied");
  }
}

// A first address with many seconds keeps them apart from its bucket; emptied, it starts
// over in the bucket, and its neighbours never see the difference.
TEST(XrefStore, ManySecondsOfOneAddressComeAndGo) {
  XrefStore s;
  Model m;
  const address_t first = 0x00401080;
  for (int round = 0; round < 3; ++round) {
    for (address_t n = 0; n < 300; ++n) {
      const address_t second = 0x500000 - 7 * n * (round + 1);
      EXPECT_TRUE(s.insert(first, second, HOST_XREF_CALL).second);
      m[{first, second}] = HOST_XREF_CALL;
      EXPECT_EQ(s.insert(first + 1, second, HOST_XREF_JUMP).second, m.try_emplace({first + 1, second}, HOST_XREF_JUMP).second);
      if (n % 25 == 0 || (n >= 250 && n <= 260)) expect_same(s, m, "growing");
    }
    while (m.lower_bound({first, 0})->first.first == first) {
      const auto [a, b] = m.lower_bound({first, 0})->first;
      EXPECT_TRUE(s.erase(a, b));
      EXPECT_FALSE(s.erase(a, b));
      m.erase({a, b});
    }
    expect_same(s, m, "its own gone");
    EXPECT_FALSE(s.has(first));
  }
}

TEST(XrefStore, AWalkStopsWhenAsked) {
  XrefStore s;
  for (address_t b : {0x10u, 0x20u, 0x30u}) s.insert(0xFFFFFFFF, b, HOST_XREF_READ);
  std::vector<address_t> seen;
  EXPECT_FALSE(s.walk(0xFFFFFFFF, 0x11, [&](address_t b, uint8_t type, bool user) {
    EXPECT_EQ(type, HOST_XREF_READ);
    EXPECT_FALSE(user);
    seen.push_back(b);
    return false;
  }));
  EXPECT_EQ(seen, std::vector<address_t>{0x20});
  EXPECT_TRUE(s.walk(0xFFFFFFFE, 0, [](address_t, uint8_t, bool) { return false; }));
}

}  // namespace
