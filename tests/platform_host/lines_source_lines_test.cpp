// Source lines and file ranges against a model that owns each byte: a new range takes over
// what it covers, what an older one keeps either side stays a range of its own, and a line
// number outlives the range that started at its address. Files mix within a kilobyte, and
// line numbers go past what a record holds; kilobytes packed between writes read the same.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/address_chunks.h"
#include "database/database.h"
#include "format/text_format.h"
#include "tests/support/test_regex.h"
#include "zelk/host_lines.h"
#include "zelk/host_session.h"

namespace {

constexpr address_t kBase = 0x1000;

// The file ranges and lines of the text dump.
std::string dumped_source_lines() {
  std::ostringstream all;
  zelk::dump_database(all, zelk::DumpFormat::text);
  static const test_support::Regex ours("  [0-9A-F]{8}(-[0-9A-F]{8}  file .*|  line [0-9]+)");
  std::istringstream in(all.str());
  std::string out, l;
  while (std::getline(in, l))
    if (ours.match(l)) out += l + "\n";
  return out;
}

struct ModelCase {
  address_t size;        // of the segment
  address_t max_length;  // of a range
  uint32_t min_line;     // the lines set are min_line up to 50 more
  int pack_every;        // steps between writes elsewhere that get the segment's kilobytes packed; 0: none
};

// Short ranges in a small segment, ranges longer than a record holds in a large one, and
// line numbers on both sides of what a record holds, up to the largest there is.
constexpr ModelCase kModelCases[] = {{0x80, 12, 1, 0},
                                     {0x8000, 0x2000, 1, 0},
                                     {0x800, 40, (1u << 20) - 25, 0},
                                     {0x80, 12, UINT32_MAX - 51, 0},
                                     {0x2000, 40, 1, 150},
                                     {0x800, 0x1400, (1u << 20) - 25, 350}};
// More lines than a settle's inserts.
constexpr address_t kElsewhere = 0x10000000, kElsewhereSize = 3 * zelk::AddressChunks<uint32_t>::kSettleEvery;

TEST(SourceLines, RangesAndLinesAgreeWithAModelOfBytes) {
  for (const ModelCase& c : kModelCases) {
    SCOPED_TRACE(c.size);
    const address_t kSize = c.size;
    zelk::new_database();
    zelk::db().add_segment(kBase, kBase + kSize, ".text", "CODE", HOST_SEG_CODE);
    zelk::db().add_segment(kElsewhere, kElsewhere + kElsewhereSize, ".text2", "CODE", HOST_SEG_CODE);
    const char* files[] = {"a.c", "b.h", "c.h"};
    std::vector<int> owner(kSize);  // a range per byte, 0 for none
    std::map<int, const char*> file_of;
    std::map<address_t, uint32_t> lines;
    std::mt19937 rng(11);
    for (int step = 1; step < 3000; ++step) {
      SCOPED_TRACE(step);
      if (c.pack_every && step % c.pack_every == 0) {
        // Lines given and taken away elsewhere: settles pass, the segment's kilobytes unwritten.
        for (address_t x = kElsewhere; x < kElsewhere + kElsewhereSize; ++x) host_set_source_line(x, 1);
        for (address_t x = kElsewhere; x < kElsewhere + kElsewhereSize; ++x) host_set_source_line(x, NO_ADDRESS);
      }
      const address_t a = kBase + rng() % kSize;
      switch (rng() % 4) {
        case 0:
        case 1: {
          const address_t end = std::min<address_t>(kBase + kSize, a + 1 + rng() % c.max_length);
          const char* file = files[rng() % 3];
          ASSERT_TRUE(host_add_source_file_range(a, end, file));
          // What an older range keeps past the new one is a range of its own.
          if (end < kBase + kSize && owner[end - kBase] != 0) {
            const int old = owner[end - kBase];
            file_of[-step] = file_of[old];
            for (address_t x = end; x < kBase + kSize && owner[x - kBase] == old; ++x) owner[x - kBase] = -step;
          }
          for (address_t x = a; x < end; ++x) owner[x - kBase] = step;
          file_of[step] = file;
          break;
        }
        case 2: {
          const uint32_t line = c.min_line + rng() % 51;
          ASSERT_TRUE(host_set_source_line(a, line));
          lines[a] = line;
          break;
        }
        case 3:
          ASSERT_TRUE(host_set_source_line(a, NO_ADDRESS));
          lines.erase(a);
          break;
      }
      if (step % 100 != 0) continue;
      std::string want;
      for (address_t x = kBase; x < kBase + kSize;) {
        address_t end = x + 1;
        while (end < kBase + kSize && owner[end - kBase] == owner[x - kBase]) ++end;
        if (owner[x - kBase] != 0) want += "  " + zelk::hex8(x) + "-" + zelk::hex8(end) + "  file " + file_of[owner[x - kBase]] + "\n";
        x = end;
      }
      for (auto [ea, line] : lines) want += "  " + zelk::hex8(ea) + "  line " + std::to_string(line) + "\n";
      ASSERT_EQ(dumped_source_lines(), want);
      // The dump above holds every range: a large segment is sampled here.
      const address_t stride = kSize > 0x1000 ? 97 : 1;
      for (address_t x = kBase; x < kBase + kSize; x += stride) {
        const char* file = host_source_file_at(x);
        const int o = owner[x - kBase];
        ASSERT_EQ(file ? std::string(file) : "", o ? file_of[o] : "") << x;
        ASSERT_EQ(host_get_source_line(x), lines.count(x) ? lines[x] : NO_ADDRESS) << x;
      }
    }
  }
}

// Past the file ids a record holds, each range still names its own file, and what a new
// range leaves of one such range keeps its file.
TEST(SourceLines, EveryRangeKeepsItsFileAmongManyFiles) {
  constexpr address_t kFiles = (1u << 20) + 2;
  zelk::new_database();
  zelk::db().add_segment(kBase, kBase + kFiles + 1, ".text", "CODE", HOST_SEG_CODE);
  auto name = [](address_t i) { return "f" + std::to_string(i) + ".c"; };
  for (address_t i = 0; i < kFiles - 1; ++i) ASSERT_TRUE(host_add_source_file_range(kBase + i, kBase + i + 1, name(i).c_str()));
  ASSERT_TRUE(host_add_source_file_range(kBase + kFiles - 1, kBase + kFiles + 1, "last.c"));
  ASSERT_TRUE(host_add_source_file_range(kBase + kFiles - 1, kBase + kFiles, "f0.c"));
  for (address_t i = 0; i <= kFiles; ++i) {
    const char* file = host_source_file_at(kBase + i);
    const std::string want = i == kFiles ? "last.c" : i == kFiles - 1 ? "f0.c" : name(i);
    ASSERT_EQ(file ? std::string(file) : "", want) << i;
  }
}

}  // namespace
