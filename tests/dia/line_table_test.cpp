// The compact line table gives the source-lines pass its records in the order the per-line
// hash sets of addresses gave them: lines ascending, and within a line unique by address.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <unordered_set>
#include <vector>

#include "dia/line_table.h"

namespace {

struct rva_hash {
  std::size_t operator()(const DIA::line_entry_t& e) const noexcept { return e.rva; }
};
struct rva_equal {
  bool operator()(const DIA::line_entry_t& a, const DIA::line_entry_t& b) const noexcept { return a.rva == b.rva; }
};

TEST(LineTable, VisitsInTheOrderOfPerLineAddressSets) {
  std::mt19937 random(17);
  struct Case {
    uint32_t spread;  // of the line numbers
    uint32_t count;   // of the records
  };
  // Lines counted or compared (numbers spread far past the records), and more records than
  // a block of the ordered entries holds.
  for (const Case c : {Case{1, 600}, Case{3, 600}, Case{40, 600}, Case{0xFFFFF0, 600}, Case{3000, 150000},
                       Case{0xFFFFF0, 150000}}) {
    SCOPED_TRACE(c.spread);
    SCOPED_TRACE(c.count);
    const uint32_t spread = c.spread;
    DIA::file_lines_t file;
    std::map<uint32_t, std::unordered_set<DIA::line_entry_t, rva_hash, rva_equal>> expected;
    for (uint32_t i = 0; i < c.count; ++i) {
      const DIA::line_entry_t entry{static_cast<uint32_t>(1 + random() % spread),
                                     static_cast<uint32_t>(0x1000 + 4 * (random() % 64)), i};
      file.entries.push_back(entry);
      expected[entry.number].insert(entry);
    }
    auto next = expected.begin();
    file.for_each_line([&](uint32_t number, const std::vector<DIA::line_entry_t>& records) {
      ASSERT_NE(next, expected.end());
      EXPECT_EQ(number, next->first);
      ASSERT_EQ(records.size(), next->second.size());
      auto want = next->second.begin();
      for (const DIA::line_entry_t& record : records) {
        // Same address and the first record of it (its length is its position here).
        EXPECT_EQ(record.rva, want->rva);
        EXPECT_EQ(record.length, want->length);
        ++want;
      }
      ++next;
    });
    EXPECT_EQ(next, expected.end()) << spread;
  }
}

} // namespace
