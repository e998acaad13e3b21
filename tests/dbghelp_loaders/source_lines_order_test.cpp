// The DbgHelp road's line records come back file by file in the order of a hash map keyed by
// the file name, lines ascending, and within a line unique by address in the order met:
// whether the lines are counted into order (numbers about as many as the records) or
// compared (numbers spread far), and past a block of the records kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbghelp/source_lines.h"

namespace {

struct Visited {
  std::string file;
  uint32_t number;
  std::vector<uint64_t> addresses;
  bool operator==(const Visited&) const = default;
};

// What for_each_file visits, line by line; uses up the records.
std::vector<Visited> visit_all(ImageHlp::source_lines_t& lines) {
  std::vector<Visited> got;
  lines.for_each_file([&](const std::string& name, const ImageHlp::file_lines_t& file_lines) {
    file_lines.for_each_line([&](uint32_t number, const ImageHlp::line_addresses_t& addresses) {
      Visited v{name, number, {}};
      for (const auto& r : addresses) v.addresses.push_back(r.address);
      got.push_back(v);
    });
  });
  return got;
}

TEST(SourceLineRecords, ComeBackByFileThenLineInTheOrderMet) {
  struct Case {
    uint32_t spread;  // of the line numbers
    uint32_t count;   // of the records
  };
  for (const Case c : {Case{1, 500}, Case{30, 500}, Case{0xFFFFF0, 500}, Case{2000, 150000}, Case{0xFFFFF0, 150000}}) {
    SCOPED_TRACE(c.spread);
    SCOPED_TRACE(c.count);
    std::mt19937 random(23);
    const std::vector<std::string> names = {"a.c", "b.h", "c.c", "d.h", "e.c"};
    struct Met {
      uint32_t file, number;
      uint64_t address;
    };
    std::vector<Met> met;
    ImageHlp::source_lines_t lines;
    uint32_t file = 0;
    for (uint32_t i = 0; i < c.count; ++i) {
      if (random() % 8 == 0) file = random() % names.size();  // runs of one file
      const Met m{file, 1 + static_cast<uint32_t>(random() % c.spread), 0x401000 + 2 * (random() % 300)};
      met.push_back(m);
      lines.add(names[m.file], m.number, m.address);
    }
    // The model: the files in the order of the same map filled in the same order, each file's
    // records stable-sorted by line, each line's unique by address.
    std::unordered_map<std::string, uint32_t> order;
    for (const Met& m : met) order.try_emplace(names[m.file], static_cast<uint32_t>(order.size()));
    std::vector<Visited> want;
    for (const auto& [name, unused] : order) {
      std::vector<ImageHlp::line_record_t> records;
      for (const Met& m : met)
        if (names[m.file] == name) records.push_back({static_cast<uint32_t>(m.address), 0, m.number});
      std::stable_sort(records.begin(), records.end(),
                       [](const auto& a, const auto& b) { return a.number < b.number; });
      for (size_t at = 0; at < records.size();) {
        size_t end = at;
        while (end < records.size() && records[end].number == records[at].number) ++end;
        ImageHlp::line_addresses_t unique;
        ImageHlp::UniqueByAddress(records.data() + at, records.data() + end, unique);
        Visited v{name, records[at].number, {}};
        for (const auto& r : unique) v.addresses.push_back(r.address);
        want.push_back(v);
        at = end;
      }
    }
    const std::vector<Visited> got = visit_all(lines);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
    EXPECT_TRUE(lines.empty());
  }
}

TEST(SourceLineRecords, AnAddressPastThirtyTwoBitsIsItsLowBits) {
  // A rebased address that ran past 4 GB is attached at its low 32 bits, as one address with
  // the record already there.
  ImageHlp::source_lines_t lines;
  lines.add("a.c", 5, 0x401000);
  lines.add("a.c", 5, 0x100401000ull);
  lines.add("a.c", 6, 0x100401004ull);
  const std::vector<Visited> want = {{"a.c", 5, {0x401000}}, {"a.c", 6, {0x401004}}};
  EXPECT_EQ(visit_all(lines), want);
}

}  // namespace
