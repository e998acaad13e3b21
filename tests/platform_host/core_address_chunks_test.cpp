// Values filed by the kilobyte of their address against std::map: inserts, erases during a
// walk, bounds and walks both ways, over addresses in one kilobyte, across kilobytes and
// megabytes, and at both ends of the address space; the same with kilobytes packed while
// they are written, and read packed.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "core/address_chunks.h"

namespace {

using Chunks = zelk::AddressChunks<uint32_t>;

// Values that differ little from the one before in a byte or two, any in five.
struct Deltas {
  static constexpr uint32_t kFirst = 0;
  static constexpr size_t kMaxBytes = 2 + 5;
  static uint8_t* put(uint8_t* out, uint32_t step, uint32_t before, uint32_t v) {
    return zelk::chunk_bytes::put(zelk::chunk_bytes::put(out, step), zelk::chunk_bytes::zigzag(v - before));
  }
  static const uint8_t* get(const uint8_t* in, uint32_t before, uint32_t& step, uint32_t& v) {
    in = zelk::chunk_bytes::get(zelk::chunk_bytes::get(in, step), v);
    v = before + zelk::chunk_bytes::unzigzag(v);
    return in;
  }
};
using PackedChunks = zelk::AddressChunks<uint32_t, zelk::NoChunkHeader, Deltas>;

template <class Table>
std::map<address_t, uint32_t> table_contents(const Table& t) {
  std::map<address_t, uint32_t> out;
  bool first = true;
  address_t last = 0;
  for (auto it = t.begin(); it != t.end(); ++it) {
    EXPECT_TRUE(first || it.key() > last) << "walk in address order";
    first = false;
    last = it.key();
    out[it.key()] = *it;
  }
  return out;
}

struct ChunkCase {
  const char* what;
  int ops;
  address_t base, spread;
  int order;  // 0 random, 1 ascending, -1 descending, 2 one address per copy of a program in turn
};

constexpr ChunkCase kChunkCases[] = {
    {"one kilobyte, random", 20000, 0x401000, 0x400, 0},
    {"a few kilobytes, random", 20000, 0x401000, 0x3000, 0},
    {"sparse over the address space", 20000, 0, UINT32_MAX, 0},
    {"ascending across megabytes", 20000, 0x400000, 0x300000, 1},
    {"descending across megabytes", 20000, 0x400000, 0x300000, -1},
    {"copies in turn", 20000, 0x400000, 0x800000, 2},
    {"the top of the address space", 5000, 0xFFFFF000, 0xFFF, 0},
};

address_t key_of(const ChunkCase& c, int i, std::mt19937& rng) {
  switch (c.order) {
    case 1: return c.base + address_t(i) * 97 % c.spread;
    case -1: return c.base + c.spread - 1 - address_t(i) * 97 % c.spread;
    case 2: return c.base + address_t(i % 16) * (c.spread / 16) + address_t(i / 16) * 13 % (c.spread / 16);
    default: return c.base + rng() % c.spread;
  }
}

// packs: settle now and then, so that writes meet packed kilobytes, and read all packed.
template <class Table>
void behaves_like_an_ordered_map(bool packs) {
  for (const ChunkCase& c : kChunkCases) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(5);
    Table t;
    std::map<address_t, uint32_t> model;
    for (int i = 0; i < c.ops; ++i) {
      if (packs && i % 250 == 0) t.settle();
      const address_t k = key_of(c, i, rng);
      switch (rng() % 6) {
        case 0:
          EXPECT_EQ(t.erase(k), model.erase(k) == 1);
          break;
        case 1: {  // erase a stretch during a walk
          auto it = t.lower_bound(k);
          for (int n = 0; n < 3 && it != t.end(); ++n) {
            model.erase(it.key());
            it = t.erase(it);
          }
          auto m = model.lower_bound(k);
          ASSERT_EQ(it == t.end(), m == model.end());
          if (m != model.end()) {
            EXPECT_EQ(it.key(), m->first);
          }
          break;
        }
        default: {
          auto [value, inserted] = t.insert(k, uint32_t(i));
          EXPECT_EQ(inserted, model.emplace(k, i).second);
          EXPECT_EQ(*value, model[k]);
          if (i % 2) *value = model[k] = uint32_t(i) + 1;
        }
      }
    }
    if (packs) {
      t.settle();
      t.settle();
      EXPECT_EQ(t.packed_extent().first > 0, !model.empty());
    }
    EXPECT_EQ(table_contents(t), model);
    EXPECT_EQ(t.size(), model.size());
    EXPECT_EQ(t.empty(), model.empty());
    std::vector<address_t> probes = {0, 1, 0x3FF, 0x400, c.base, c.base + c.spread / 2, UINT32_MAX - 1, UINT32_MAX};
    for (int i = 0; i < 200; ++i) probes.push_back(key_of(c, int(rng() % c.ops), rng) + rng() % 3 - 1);
    for (address_t probe : probes) {
      SCOPED_TRACE(probe);
      auto lb = t.lower_bound(probe);
      auto mlb = model.lower_bound(probe);
      ASSERT_EQ(lb == t.end(), mlb == model.end());
      if (mlb != model.end()) {
        EXPECT_EQ(lb.key(), mlb->first);
      }
      auto ub = t.upper_bound(probe);
      auto mub = model.upper_bound(probe);
      ASSERT_EQ(ub == t.end(), mub == model.end());
      if (mub != model.end()) {
        EXPECT_EQ(ub.key(), mub->first);
      }
      // Back from a bound: the last address below it.
      ASSERT_EQ(lb == t.begin(), mlb == model.begin());
      if (mlb != model.begin()) {
        EXPECT_EQ((--lb).key(), std::prev(mlb)->first);
      }
      const uint32_t* v = std::as_const(t).get(probe);
      ASSERT_EQ(v != nullptr, model.count(probe) == 1);
      if (v) {
        EXPECT_EQ(*v, model[probe]);
      }
    }
    if (packs) {
      EXPECT_EQ(table_contents(t), model) << "reads leave the kilobytes as they were";
      // Writing to a packed kilobyte, through get() and an iterator, unpacks it.
      for (auto& [ea, value] : model) {
        if (ea % 3 == 0) *t.get(ea) = ++value;
        if (ea % 3 == 1) *t.find(ea) = ++value;
      }
      EXPECT_EQ(table_contents(t), model);
    }
    // Walking back from the end meets every address in reverse.
    std::vector<address_t> back;
    for (auto it = t.end(); it != t.begin();) back.push_back((--it).key());
    ASSERT_EQ(back.size(), model.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), model.rbegin(), model.rend(),
                           [](address_t k, const auto& m) { return k == m.first; }));
    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_TRUE(t.begin() == t.end());
  }
}

TEST(AddressChunks, BehavesLikeAnOrderedMap) { behaves_like_an_ordered_map<Chunks>(false); }
TEST(AddressChunks, BehavesLikeAnOrderedMapWithKilobytesPacked) { behaves_like_an_ordered_map<PackedChunks>(true); }

// Kilobytes are packed once they go a settle unwritten, also on their own as inserts go on,
// and hold their values and headers through it; the packed values of a run of code take a
// few bytes each.
TEST(AddressChunks, KilobytesNotWrittenSinceTheLastSettleArePacked) {
  struct Header {
    uint32_t tag = 0;
  };
  zelk::AddressChunks<uint32_t, Header, Deltas> t;
  for (address_t ea = 0x10000; ea < 0x10800; ea += 4) t.insert(ea, ea / 4);
  t.header(0x10000).tag = 5;
  t.settle();
  EXPECT_EQ(t.packed_extent().first, 0u) << "written since the settle before";
  t.insert(0x10400, 1);  // the second kilobyte again
  t.settle();
  // The first kilobyte: two bytes a value, but the first value, four from nothing.
  EXPECT_EQ(t.packed_extent(), (std::pair<size_t, size_t>{1, 4 + 255 * 2}));
  EXPECT_EQ(t.header(0x10000).tag, 5u);
  EXPECT_EQ(*std::as_const(t).get(0x10010), 0x10010u / 4);
  // Inserts settle on their own: the kilobytes written since the settle before the last stay
  // open, the one a settle came in among them. 512 values to a kilobyte, three settles.
  constexpr address_t kPerSettle = decltype(t)::kSettleEvery / 512 * 0x400;
  for (address_t ea = 0x100000; ea < 0x100000 + 3 * kPerSettle; ea += 2) t.insert(ea, 7);
  const size_t packed = 2 + 2 * kPerSettle / 0x400 - 1;
  EXPECT_EQ(t.packed_extent(), (std::pair<size_t, size_t>{packed, 2 * (4 + 255 * 2) + (packed - 2) * 512 * 2}));
  t.insert(0x10002, 9);  // before a packed value: unpacked, written, in order
  t.erase(0x10008);
  EXPECT_EQ(t.header(0x10000).tag, 5u);
  std::vector<std::pair<address_t, uint32_t>> first;
  for (auto it = t.begin(); it.key() < 0x10010; ++it) first.emplace_back(it.key(), *it);
  EXPECT_EQ(first, (std::vector<std::pair<address_t, uint32_t>>{{0x10000, 0x4000}, {0x10002, 9}, {0x10004, 0x4001}, {0x1000C, 0x4003}}));
}

// A kilobyte with a value at each of its addresses holds them all, and erasing them all in
// turn leaves nothing to walk, in that kilobyte or its neighbours.
TEST(AddressChunks, AFullKilobyteFillsAndEmpties) {
  Chunks t;
  for (address_t ea = 0x800; ea < 0xC00; ++ea) ASSERT_TRUE(t.insert(0x800 + 0xBFF - ea, ea).second);
  ASSERT_EQ(t.size(), 0x400u);
  address_t expect = 0x800;
  for (auto it = t.begin(); it != t.end(); ++it) ASSERT_EQ(it.key(), expect++);
  t.insert(0x7FF, 1);
  t.insert(0xC00, 2);
  for (auto it = t.lower_bound(0x800); it != t.end() && it.key() < 0xC00;) it = t.erase(it);
  std::vector<address_t> left;
  for (auto it = t.begin(); it != t.end(); ++it) left.push_back(it.key());
  EXPECT_EQ(left, (std::vector<address_t>{0x7FF, 0xC00}));
  EXPECT_EQ(std::prev(t.end()).key(), 0xC00u);
  EXPECT_EQ((--t.lower_bound(0xC00)).key(), 0x7FFu);
}

// A kilobyte's header is kept while it holds values, through growth and inserts before its
// first value, is its own (not its neighbour's), and starts afresh once the kilobyte empties.
TEST(AddressChunks, AKilobyteKeepsItsHeaderWhileItHoldsValues) {
  struct Header {
    uint32_t tag = 0;
  };
  zelk::AddressChunks<uint16_t, Header> t;
  constexpr address_t kKb = 0x401000;
  t.insert(kKb + 0x3FF, 1);
  t.header(kKb).tag = 7;
  t.insert(kKb + 0x400, 2);
  EXPECT_EQ(t.header(kKb + 0x400).tag, 0u);
  for (address_t i = 0; i < 0x3FF; ++i) t.insert(kKb + 0x3FE - i, uint16_t(i));  // grows many times
  EXPECT_EQ(t.header(kKb).tag, 7u);
  EXPECT_EQ(t.find(kKb + 0x10).header().tag, 7u);
  EXPECT_EQ(t.find(kKb + 0x400).header().tag, 0u);
  for (auto it = t.lower_bound(kKb); it != t.end() && it.key() < kKb + 0x400;) it = t.erase(it);
  t.insert(kKb + 5, 3);
  EXPECT_EQ(t.header(kKb).tag, 0u);
}

}  // namespace
