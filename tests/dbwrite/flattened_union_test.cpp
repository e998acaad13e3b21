// The anonymous structures a compiler flattened into a union's field list, found again from
// the members' offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbwrite/flattened_union.h"

namespace {

// The runs as "first-end" pairs.
std::string runs(const std::vector<uint32_t>& offsets) {
  std::string out;
  for (const flattened_run_t& run : flattened_runs(offsets))
    out += (out.empty() ? "" : " ") + std::to_string(run.first) + "-" + std::to_string(run.end);
  return out;
}

TEST(FlattenedUnion, RunsOfRisingOffsetsAfterOneAtZero) {
  struct {
    std::vector<uint32_t> offsets;
    const char* runs;
  } cases[] = {
      // _LARGE_INTEGER: LowPart, HighPart, u, QuadPart.
      {{0, 4, 0, 0}, "0-2"},
      // _SLIST_HEADER: Alignment, then Next, Depth, CpuId.
      {{0, 0, 4, 6}, "1-4"},
      // Every member at 0: a plain union.
      {{0, 0, 0}, ""},
      {{}, ""},
      {{0}, ""},
      // Two flattened structures one after the other.
      {{0, 4, 0, 2, 8}, "0-2 2-5"},
      // A run ends where the offsets stop rising.
      {{0, 4, 4, 0}, "0-2"},
      // A member past 0 with none at 0 before it starts no run.
      {{4, 8, 0}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(runs(c.offsets), c.runs);
}

TEST(FlattenedUnion, TheStructureIsNamedAsAnUnnamedType) {
  EXPECT_EQ(flattened_structure_name(0x1234), "__unnamed$00001234");
}

} // namespace
