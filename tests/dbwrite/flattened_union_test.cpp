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

// The groups as "kind first-end at" (s structure, u union), an alternative after its union.
std::string groups(bool is_union, const std::vector<layout_member_t>& members) {
  std::string out;
  for (const flattened_group_t& g : flattened_groups(is_union, members))
    out += (out.empty() ? "" : " ") + std::string(g.is_union ? "u" : "s") + std::to_string(g.first) + "-" +
           std::to_string(g.end) + "@" + std::to_string(g.at);
  return out;
}

TEST(FlattenedUnion, AStructuresMembersFallingBackAreAUnion) {
  struct {
    std::vector<layout_member_t> members;
    const char* groups;
  } cases[] = {
      // _OVERLAPPED: Internal, InternalHigh, {Offset, OffsetHigh} or Pointer, hEvent.
      {{{1, 0, 4, false}, {2, 4, 4, false}, {3, 8, 4, false}, {4, 12, 4, false}, {5, 8, 4, false}, {6, 16, 4, false}},
       "u2-5@8 s2-4@8"},
      // _SYSTEM_INFO: dwOemId or {wProcessorArchitecture, wReserved}, then dwPageSize.
      {{{1, 0, 4, false}, {2, 0, 2, false}, {3, 2, 2, false}, {4, 4, 4, false}}, "u0-3@0 s1-3@0"},
      // Bit fields share their unit: no union.
      {{{1, 0, 0, true}, {2, 0, 0, true}, {3, 4, 4, false}}, ""},
      // tagVARIANT: {vt, wReserved1, {llVal or {pvRecord, pRecInfo}}} or decVal.
      {{{1, 0, 2, false}, {2, 2, 2, false}, {3, 4, 8, false}, {4, 4, 4, false}, {5, 4, 4, false}, {6, 8, 4, false},
        {7, 0, 16, false}},
       "u0-7@0 s0-6@0 u2-6@4 s4-6@4"},
      // Members in order: nothing.
      {{{1, 0, 4, false}, {2, 4, 4, false}}, ""},
      // Bit fields take their unit's room at rising positions: no union.
      {{{1, 0, 4, true, 0}, {2, 0, 4, true, 3}, {3, 4, 4, false}}, ""},
      // SCOPE_ID: {Zone:28, Level:4} or Value.
      {{{1, 0, 4, true, 0}, {2, 0, 4, true, 28}, {3, 0, 4, false}}, "u0-3@0 s0-2@0"},
      // _RTL_BALANCED_NODE: Children or {Left, Right}, then Red:1, Balance:2 (both at bit 0)
      // or ParentValue.
      {{{1, 0, 8, false}, {2, 0, 4, false}, {3, 4, 4, false}, {4, 8, 1, true, 0}, {5, 8, 1, true, 0},
        {6, 8, 4, false}},
       "u0-3@0 s1-3@0 u3-6@8"},
      // _RTL_RB_TREE: Root, then Encoded:1 or Min.
      {{{1, 0, 4, false}, {2, 4, 1, true, 0}, {3, 4, 4, false}}, "u1-3@4"},
      // Two bit-field structures: the second starts again at bit 0.
      {{{1, 0, 4, true, 0}, {2, 0, 4, true, 1}, {3, 0, 4, true, 0}, {4, 0, 4, true, 1}}, "u0-4@0 s0-2@0 s2-4@0"},
      // Arrays of unknown length take no room: they stay members of the structure.
      {{{1, 0, 4, false}, {2, 4, 4, false}, {3, 8, 0, false}, {4, 8, 0, false}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(groups(false, c.members), c.groups);
  // In a union, the runs are structures.
  EXPECT_EQ(groups(true, {{1, 0, 4, false}, {2, 4, 4, false}, {3, 0, 8, false}}), "s0-2@0");
}

TEST(FlattenedUnion, TheStructureIsNamedAsAnUnnamedType) {
  EXPECT_EQ(flattened_structure_name(0x1234), "__unnamed$00001234");
}

} // namespace
