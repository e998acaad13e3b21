// The storage under the host's tables: sorted pages against std::map, the string pool, runs
// that share their words against vectors, and the comment table's lines and comments side by
// side.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/comments.h"
#include "core/node_store.h"
#include "core/shared_runs.h"
#include "core/sorted_pages.h"
#include "core/string_pool.h"

namespace {

struct Rec {
  uint32_t key;
  uint32_t value;
};
struct KeyOf {
  static uint32_t key(const Rec& r) { return r.key; }
};
using Pages = zelk::SortedPages<Rec, KeyOf>;

std::map<uint32_t, uint32_t> contents(const Pages& p) {
  std::map<uint32_t, uint32_t> out;
  uint32_t last = 0;
  bool first = true;
  for (const Rec& r : p) {
    EXPECT_TRUE(first || r.key > last) << "walk in key order";
    first = false;
    last = r.key;
    out[r.key] = r.value;
  }
  return out;
}

// Inserts, replacements, erases and erases during a walk, in several key orders and key
// spreads (many pages, one crowded page, keys below the first page), checked against a map.
TEST(SortedPages, BehavesLikeAnOrderedMap) {
  struct Case {
    const char* what;
    int ops;
    uint32_t spread;
    int order;  // 0 random, -1 descending, 1 ascending, 2 ascending runs from random starts
  };
  for (const Case& c : {Case{"random, sparse", 20000, 1u << 30, 0}, Case{"random, dense", 20000, 3000, 0},
                        Case{"descending keys", 5000, 1u << 20, -1}, Case{"ascending keys", 5000, 1u << 20, 1},
                        Case{"runs among full pages", 20000, 1u << 20, 2}}) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(7);
    Pages pages;
    std::map<uint32_t, uint32_t> model;
    uint32_t run_start = 0;
    for (int i = 0; i < c.ops; ++i) {
      if (c.order == 2 && i % 40 == 0) run_start = rng() % c.spread;
      const uint32_t k = c.order < 0    ? c.spread - uint32_t(i) * 7
                         : c.order == 2 ? run_start + uint32_t(i % 40)
                         : c.order > 0  ? uint32_t(i) * 7
                                        : rng() % c.spread;
      switch (rng() % 6) {
        case 0: {
          EXPECT_EQ(pages.erase(k), model.erase(k) == 1);
          break;
        }
        case 1: {  // erase a stretch during a walk
          auto it = pages.lower_bound(k);
          for (int n = 0; n < 3 && it != pages.end(); ++n) {
            model.erase(it->key);
            it = pages.erase(it);
          }
          auto m = model.lower_bound(k);
          if (m == model.end()) {
            EXPECT_TRUE(it == pages.end());
          } else {
            EXPECT_EQ(it->key, m->first);
          }
          break;
        }
        default: {
          auto [rec, inserted] = pages.insert(Rec{k, uint32_t(i)});
          EXPECT_EQ(inserted, model.emplace(k, i).second);
          EXPECT_EQ(rec->key, k);
          if (i % 2) {
            pages.put(Rec{k, uint32_t(i) + 1});
            model[k] = i + 1;
          }
        }
      }
    }
    EXPECT_EQ(contents(pages), model);
    EXPECT_EQ(pages.size(), model.size());
    for (uint32_t probe : {0u, 1u, c.spread / 2, c.spread - 1, c.spread, UINT32_MAX}) {
      auto lb = pages.lower_bound(probe);
      auto mlb = model.lower_bound(probe);
      EXPECT_EQ(lb == pages.end(), mlb == model.end()) << probe;
      if (mlb != model.end()) {
        EXPECT_EQ(lb->key, mlb->first) << probe;
      }
      auto ub = pages.upper_bound(probe);
      auto mub = model.upper_bound(probe);
      EXPECT_EQ(ub == pages.end(), mub == model.end()) << probe;
      if (mub != model.end()) {
        EXPECT_EQ(ub->key, mub->first) << probe;
      }
      EXPECT_EQ(pages.get(probe) != nullptr, model.count(probe) == 1) << probe;
    }
    // Walking back from the end meets every key in reverse.
    std::vector<uint32_t> back;
    for (auto it = pages.end(); it != pages.begin();) back.push_back((--it)->key);
    EXPECT_EQ(back.size(), model.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), model.rbegin(), model.rend(),
                           [](uint32_t k, const auto& m) { return k == m.first; }));
  }
}

TEST(StringPool, KeepsEachTextOnceWithANulAfterIt) {
  zelk::StringPool pool;
  const std::string big(3 << 20, 'x');  // longer than a block
  const std::vector<std::string> texts = {"", "a", "}", std::string("nul\0inside", 10), big, "a" + big};
  std::vector<uint32_t> ids;
  for (const auto& t : texts) ids.push_back(pool.intern(t));
  for (int round = 0; round < 2; ++round)  // many more texts make the index grow
    for (int i = 0; i < 5000; ++i) pool.intern("line " + std::to_string(i));
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pool.intern(texts[i]), ids[i]);
    EXPECT_EQ(pool.text(ids[i]), texts[i]);
    EXPECT_EQ(pool.c_str(ids[i])[texts[i].size()], '\0');
  }
  EXPECT_EQ(pool.size(), texts.size() + 5000);
  pool.clear();
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(pool.intern("b"), 0u);
}

// Blocks start small and grow: texts of every length land across the borders of blocks of
// each size and read back whole, each at its id.
TEST(StringPool, TextsOverBlocksOfGrowingSize) {
  zelk::StringPool pool;
  std::vector<std::string> texts;
  for (int i = 0; texts.size() < 120000; ++i) texts.push_back(std::to_string(i) + std::string(i % 61, 'a' + i % 26));
  texts.push_back(std::string(1500000, 'z'));  // more than a block holds, among the others
  for (int i = 0; i < 20000; ++i) texts.push_back("after " + std::to_string(i));
  for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(pool.intern(texts[i]), i);
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(pool.text(uint32_t(i)), texts[i]) << i;
    ASSERT_EQ(pool.c_str(uint32_t(i))[texts[i].size()], '\0') << i;
  }
}

std::vector<std::string> side(const zelk::CommentTable& t, address_t ea, bool before) {
  const auto* v = t.lines(ea, before);
  return v ? *v : std::vector<std::string>();
}

TEST(CommentTable, LinesAndCommentsOfAnAddressAreIndependent) {
  zelk::CommentTable t;
  // Lines of two addresses and both sides interleaved, repeated texts among them.
  t.add_line(0x20, "b1", true);
  t.add_line(0x10, "a1", false);
  t.add_line(0x20, "}", false);
  t.add_line(0x20, "}", true);
  t.add_line(0x10, "a2", false);
  t.set_comment(0x20, "c", false);
  t.set_comment(0x30, "r", true);
  EXPECT_EQ(side(t, 0x20, true), (std::vector<std::string>{"b1", "}"}));
  EXPECT_EQ(side(t, 0x20, false), (std::vector<std::string>{"}"}));
  EXPECT_EQ(side(t, 0x10, false), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(t.lines(0x10, true), nullptr);
  EXPECT_FALSE(t.has_comment(0x10));
  EXPECT_TRUE(t.has_lines(0x20));
  EXPECT_FALSE(t.has_lines(0x30));

  // A pointer to one comment outlives changes to the others.
  const std::string* c = t.comment(0x20, false);
  for (address_t ea = 0x100; ea < 0x2100; ++ea) t.set_comment(ea, "x", ea & 1);
  EXPECT_EQ(*c, "c");

  // Removing the comments keeps the lines; an address with nothing left goes.
  t.set_comment(0x20, "", false);
  t.set_comment(0x30, "", true);
  for (address_t ea = 0x100; ea < 0x2100; ++ea) t.set_comment(ea, "", ea & 1);
  EXPECT_EQ(t.comment(0x20, false), nullptr);
  EXPECT_EQ(side(t, 0x20, true), (std::vector<std::string>{"b1", "}"}));
  std::vector<address_t> seen;
  t.for_each([&](address_t ea, const zelk::CommentTable::AddressNotes& n) {
    seen.push_back(ea);
    EXPECT_TRUE(n.comment().empty() && n.repeatable().empty());
  });
  EXPECT_EQ(seen, (std::vector<address_t>{0x10, 0x20}));
  t.set_comment(0x40, "reused", false);
  EXPECT_EQ(*t.comment(0x40, false), "reused");
}

// Lines added address by address, text by text or at random read back as added, however
// many an address has: runs too long for a record included.
TEST(CommentTable, LinesReadBackAsAddedInAnyOrder) {
  const std::vector<std::string> texts = {"int x;", "{", "}", "// a", "return 0;"};
  std::mt19937 rng(5);
  zelk::CommentTable t;
  std::map<std::pair<address_t, bool>, std::vector<std::string>> want;
  auto add = [&](address_t ea, bool before, const std::string& line) {
    t.add_line(ea, line, before);
    want[{ea, before}].push_back(line);
  };
  for (int round = 0; round < 40; ++round) {
    // A source line's texts given to its addresses: one address's at a time, or one text's.
    std::vector<address_t> eas;
    for (int i = 0; i < 8; ++i) eas.push_back(0x1000 + rng() % 0x400);
    std::vector<std::string> run;
    for (uint32_t n = 1 + rng() % (round % 5 == 0 ? 90 : 4); n > 0; --n) run.push_back(texts[rng() % texts.size()]);
    const bool before = rng() % 4 != 0;
    if (round % 2)
      for (address_t ea : eas)
        for (const std::string& line : run) add(ea, before, line);
    else
      for (const std::string& line : run)
        for (address_t ea : eas) add(ea, before, line);
    for (int i = 0; i < 20; ++i) add(0x1000 + rng() % 0x400, rng() % 2, texts[rng() % texts.size()]);
  }
  std::map<std::pair<address_t, bool>, std::vector<std::string>> walked;
  t.for_each([&](address_t ea, const zelk::CommentTable::AddressNotes& n) {
    for (bool before : {true, false})
      for (std::string_view l : before ? n.before() : n.after()) walked[{ea, before}].emplace_back(l);
  });
  EXPECT_EQ(walked, want);
  size_t longest = 0;
  for (const auto& [key, lines] : want) {
    ASSERT_EQ(side(t, key.first, key.second), lines) << key.first << " " << key.second;
    longest = std::max(longest, lines.size());
  }
  EXPECT_GT(longest, 64u);  // past what a record holds
}

// Lines of addresses whose kilobytes were packed (many addresses later) read back as added,
// and lines added to them afterwards join them: short runs, runs too long for a record, and
// runs that start elsewhere in the store.
TEST(CommentTable, LinesOfPackedKilobytesReadBackAndGrow) {
  const std::vector<std::string> texts = {"int x;", "{", "}", "// a", "return 0;"};
  zelk::CommentTable t;
  std::map<std::pair<address_t, bool>, std::vector<std::string>> want;
  auto add = [&](address_t ea, bool before, const std::string& line) {
    t.add_line(ea, line, before);
    want[{ea, before}].push_back(line);
  };
  std::mt19937 rng(7);
  auto fill = [&](address_t from) {  // more addresses than a settle's inserts
    for (address_t ea = from; ea < from + 6 * zelk::AddressChunks<uint32_t>::kSettleEvery; ea += 1 + rng() % 4)
      for (uint32_t n = ea % 97 == 0 ? 70 : 1 + rng() % 3; n > 0; --n) add(ea, ea % 5 != 0, texts[rng() % texts.size()]);
  };
  fill(0x400000);
  for (int i = 0; i < 2000; ++i) {
    const address_t ea = 0x400000 + rng() % 0x8000;
    for (uint32_t n = i % 50 == 0 ? 70 : 1; n > 0; --n) add(ea, rng() % 2, texts[rng() % texts.size()]);
  }
  fill(0x1000000);  // the runs moved above packed too
  for (const auto& [key, lines] : want) ASSERT_EQ(side(t, key.first, key.second), lines) << key.first << " " << key.second;
  std::map<std::pair<address_t, bool>, std::vector<std::string>> walked;
  t.for_each([&](address_t ea, const zelk::CommentTable::AddressNotes& n) {
    for (bool before : {true, false})
      for (std::string_view l : before ? n.before() : n.after()) walked[{ea, before}].emplace_back(l);
  });
  EXPECT_EQ(walked, want);
  EXPECT_FALSE(t.has_lines(0x3FFFFF));
  EXPECT_TRUE(t.has_lines(0x400000));
}

// Runs appended to in any order read back as vectors would; runs given the same words in
// turn keep one copy of them.
TEST(SharedRuns, RunsReadBackAsAppendedAndShareWordsGivenInTurn) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint32_t>> appends;  // run, word
    uint32_t store_size;
  };
  const std::vector<Case> cases = {
      // Store sizes: words written, and a moved run's copy, new word and room as large.
      {"three runs in turn share", {{0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}, {0, 3}, {1, 3}, {2, 3}}, 3},
      {"one run after another", {{0, 1}, {0, 2}, {1, 3}, {1, 4}}, 4},
      {"a shared run parts", {{0, 1}, {1, 1}, {0, 2}, {1, 3}, {1, 4}, {0, 5}}, 2 + 4 + 6},
      {"the same run twice in turn", {{0, 7}, {1, 7}, {0, 7}, {0, 8}, {1, 8}, {0, 8}}, 3 + 4 + 8},
      {"a run that moved grows in its room", {{0, 1}, {1, 2}, {0, 3}, {0, 4}, {1, 5}, {0, 6}}, 2 + 4 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zelk::SharedRuns store;
    std::vector<zelk::SharedRuns::Run> runs(3);
    std::vector<std::vector<uint32_t>> want(3);
    for (auto [r, w] : c.appends) {
      store.append(runs[r], w);
      want[r].push_back(w);
    }
    for (size_t r = 0; r < runs.size(); ++r) {
      std::vector<uint32_t> got;
      for (uint32_t i = 0; i < runs[r].count; ++i) got.push_back(store.at(runs[r].start + i));
      EXPECT_EQ(got, want[r]) << "run " << r;
    }
    EXPECT_EQ(store.size(), c.store_size);
  }

  // Many runs in random turns, words often alike, across the store's blocks.
  std::mt19937 rng(7);
  zelk::SharedRuns store;
  std::vector<zelk::SharedRuns::Run> runs(50);
  std::vector<std::vector<uint32_t>> want(50);
  for (int i = 0; i < 400000; ++i) {
    const size_t r = rng() % (i < 200000 ? 50 : 3);
    const uint32_t w = rng() % 4;
    store.append(runs[r], w);
    want[r].push_back(w);
  }
  for (size_t r = 0; r < runs.size(); ++r) {
    ASSERT_EQ(runs[r].count, want[r].size());
    for (uint32_t i = 0; i < runs[r].count; ++i) ASSERT_EQ(store.at(runs[r].start + i), want[r][i]) << r << " " << i;
  }
  EXPECT_LT(store.size(), 8u * 400000) << "a moved run grows in its room, not by moving again";
}

// Where a node lives (address, allocated, an id not handed out yet) decides how it is kept;
// what exists, and the walk by id, must not show it.
TEST(NodeStore, NodesExistAndWalkByIdWhereverTheyAreKept) {
  zelk::NodeStore s;
  EXPECT_TRUE(s.empty());
  const node_id_t first = zelk::kFirstAllocatedNode;
  EXPECT_TRUE(s.set_value(first + 1, "early"));  // before it is handed out
  EXPECT_TRUE(s.set_name(0xFFFFFFF0u, "high"));
  s.set_altval(0x401000, 0, 'A', 7);
  const node_id_t a = s.allocate(), b = s.allocate(), c = s.allocate();
  EXPECT_EQ(b, first + 1);
  EXPECT_EQ(*s.value(b), "early") << "allocating keeps what was written there";
  s.kill(a);
  EXPECT_EQ(s.node(a), nullptr);
  ASSERT_NE(s.node(c), nullptr) << "allocated and empty";
  EXPECT_TRUE(s.node(c)->empty());
  EXPECT_EQ(s.node(first + 3), nullptr) << "not handed out";
  EXPECT_TRUE(s.set(a, 1, 'S', "back"));  // a write makes a killed node again
  EXPECT_EQ(*s.get(a, 1, 'S'), "back");

  std::vector<node_id_t> ids;
  s.for_each([&](node_id_t id, const zelk::Node&) { ids.push_back(id); });
  EXPECT_EQ(ids, (std::vector<node_id_t>{0x401000, a, b, c, 0xFFFFFFF0u}));

  // An address node goes with its last value; allocated ones stay until killed.
  EXPECT_TRUE(s.erase(0x401000, 0, 'A'));
  EXPECT_EQ(s.node(0x401000), nullptr);
  s.delete_value(b);
  EXPECT_NE(s.node(b), nullptr);
  for (node_id_t id : {a, b, c, 0xFFFFFFF0u}) s.kill(id);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.find("high"), NO_NODE);
}

}  // namespace
