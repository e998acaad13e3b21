// The member list of a structure: the same as a vector across the move from its own room to
// the heap, through inserts anywhere, removals and moves of the list.
#include "types/member_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using zelk::types::MemberList;

// Copies the list out through its iterators, so each comparison uses vector equality and a failure
// prints both contents in full.
std::vector<uint32_t> items(const MemberList& l) { return {l.begin(), l.end()}; }

TEST(MemberListTest, AgreesWithAVector) {
  struct Case {
    const char* what;
    uint32_t count;
    // Gets the size before the insertion, so a result from 0 to size is valid and size itself
    // means append. In the scattered case i = 2 with two items gives 15838 % 3 = 1, between them.
    size_t (*place)(size_t size, uint32_t i);  // where the i-th index goes
  } cases[] = {
      {"appended, staying in its own room", MemberList::kInline, [](size_t size, uint32_t) { return size; }},
      {"appended past its own room", 40, [](size_t size, uint32_t) { return size; }},
      {"put in front", 25, [](size_t, uint32_t) { return size_t(0); }},
      {"put in the middle", 25, [](size_t size, uint32_t) { return size / 2; }},
      {"scattered", 60, [](size_t size, uint32_t i) { return size_t(i * 7919u) % (size + 1); }},
  };
  for (const Case& c : cases) {
    MemberList list;
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < c.count; ++i) {
      // Worked out once, before either insertion changes a size, so both containers get the same
      // index.
      const size_t at = c.place(expected.size(), i);
      list.insert(list.begin() + at, i * 3);
      expected.insert(expected.begin() + at, i * 3);
      ASSERT_EQ(items(list), expected) << c.what << ", after " << i + 1;
    }
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list[i], expected[i]) << c.what;

    // The values are i * 3, so the odd ones are those with an odd i: 20 of the 40 in the second
    // case.
    auto odd = [](uint32_t v) { return v % 2 == 1; };
    const size_t gone = list.erase_if(odd);
    EXPECT_EQ(gone, size_t(std::erase_if(expected, odd))) << c.what;
    EXPECT_EQ(items(list), expected) << c.what << ", after the removal";

    MemberList moved(std::move(list));
    EXPECT_EQ(items(moved), expected) << c.what << ", moved";
    EXPECT_TRUE(list.empty()) << c.what << ", moved from";
    MemberList assigned;
    // An item already present shows that move assignment replaces the old contents.
    assigned.push_back(99);
    assigned = std::move(moved);
    EXPECT_EQ(items(assigned), expected) << c.what << ", move-assigned";

    assigned.clear();
    EXPECT_TRUE(assigned.empty()) << c.what;
    assigned.push_back(5);
    EXPECT_EQ(items(assigned), std::vector<uint32_t>{5}) << c.what << ", reused after clear";
  }
}

}  // namespace
