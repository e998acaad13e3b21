// Switch tables behind indirect jumps in small hand-made functions: the bound checks the
// look-back finds (or must not take), and tables the debug information marks inside a
// function's code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/database.h"
#include "zelk/host_bytes.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_session.h"
#include "code_bytes.h"

namespace {

using zelk::db;
using zelk_test::Bytes;
using zelk_test::kText;
using zelk_test::le32;
using zelk_test::operator+;
constexpr address_t kJumpTable = kText + 0x80;


// jmp dword ptr [reg*4 + kJumpTable] (reg: the SIB index bits).
Bytes table_jump(uint8_t reg) { return Bytes{0xFF, 0x24, uint8_t(0x85 | reg << 3)} + le32(kJumpTable); }

// Case i at kText + 0x20 + 8 * i: mov eax, i; ret. The default at kText + 0x70: xor eax, eax; ret.
constexpr address_t case_at(uint32_t i) { return kText + 0x20 + 8 * i; }
constexpr address_t kDefault = kText + 0x70;

bool is_data(address_t ea, uint32_t size) {
  return (host_get_flags(ea) & HOST_FF_CLASS_MASK) == HOST_FF_DATA && host_item_end(ea) == ea + size;
}

class JumpTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelk::new_database();
    db().add_segment(kText, kText + 0x1000, ".text", "CODE", HOST_SEG_CODE);
  }

  void put(address_t ea, const Bytes& b) { ASSERT_EQ(db().space().put_bytes(ea, b), b.size()); }

  // The function's entry code, six cases, the default and a table of seven entries (the last
  // one no case of the switch, going to the default, as the data behind a table may look).
  void program(const Bytes& entry) {
    put(kText, Bytes(0x100, 0x90));
    put(kText, entry);
    for (uint32_t i = 0; i < 6; ++i) put(case_at(i), Bytes{0xB8} + le32(i) + Bytes{0xC3});
    put(kDefault, {0x33, 0xC0, 0xC3});
    Bytes table;
    for (uint32_t i = 0; i < 6; ++i) table = table + le32(case_at(i));
    put(kJumpTable, table + le32(kDefault));
  }

  // The dword entries made at kJumpTable.
  uint32_t table_entries() {
    uint32_t n = 0;
    while (is_data(kJumpTable + 4 * n, 4)) ++n;
    return n;
  }

  std::vector<address_t> cases_of(address_t jump) {
    std::vector<address_t> out;
    host_xref_walk_t walk{};
    for (bool ok = host_first_xref_from(&walk, jump, HOST_XREF_CODE_ONLY); ok; ok = host_next_xref_from(&walk))
      if (walk.type == HOST_XREF_JUMP) out.push_back(walk.to);
    return out;
  }
};

std::vector<address_t> all_cases() {
  std::vector<address_t> out;
  for (uint32_t i = 0; i < 6; ++i) out.push_back(case_at(i));
  return out;
}

TEST_F(JumpTablesTest, BoundChecksTheLookBackFinds) {
  struct Case {
    const char* name;
    Bytes entry;
    address_t jump;  // offset of the table jump
    address_t end = kDefault + 3;
  };
  const Bytes load = {0x8B, 0x44, 0x24, 0x04};  // mov eax, [esp+4]
  const Case cases[] = {
      // cmp al, 5; mov [esp], esi; ja default; movzx eax, al; jmp [eax*4 + table]
      {"a store between the compare and its jump",
       load + Bytes{0x3C, 0x05, 0x89, 0x34, 0x24, 0x77, uint8_t(kDefault - (kText + 0xB)), 0x0F, 0xB6, 0xC0} +
           table_jump(0),
       0x0E},
      // mov ecx, eax; cmp eax, 5; ja default; jmp [ecx*4 + table]
      {"the compare of the register the index was copied from",
       load + Bytes{0x8B, 0xC8, 0x83, 0xF8, 0x05, 0x77, uint8_t(kDefault - (kText + 0xB))} + table_jump(1), 0x0B},
      // movzx ecx, al; cmp al, 5; ja default; jmp [ecx*4 + table]: the index zero-extended from
      // the compared register
      {"the compare of the byte the index was extended from",
       load + Bytes{0x0F, 0xB6, 0xC8, 0x3C, 0x05, 0x77, uint8_t(kDefault - (kText + 0xB))} + table_jump(1), 0x0B},
      // mov ecx, eax; mov ebx, 5; cmp ecx, ebx; jbe table jump; xor eax, eax; ret; jmp [ecx*4 + table]:
      // the check reached by a jump, its limit kept in a register
      {"a check that jumps to the table's code",
       load + Bytes{0x8B, 0xC8, 0xBB, 0x05, 0x00, 0x00, 0x00, 0x3B, 0xCB, 0x76, 0x03, 0x33, 0xC0, 0xC3} + table_jump(1),
       0x12, case_at(5) + 6},
      // cmp eax, 5; ja default; jmp check: the jump after ja default leads to the table's code
      {"a jump from behind the check",
       load + Bytes{0x83, 0xF8, 0x05, 0x77, uint8_t(kDefault - (kText + 0x9)), 0xEB, 0x02, 0x33, 0xC0} + table_jump(0),
       0x0D},
  };
  for (const Case& c : cases) {
    SetUp();
    program(c.entry);
    ASSERT_NE(host_add_function(kText, NO_ADDRESS), 0) << c.name;
    ASSERT_TRUE(host_wait_for_analysis());
    EXPECT_EQ(cases_of(kText + c.jump), all_cases()) << c.name;
    EXPECT_EQ(table_entries(), 6u) << c.name;
    const host_function_record_t* f = host_function_at(kText);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->end, c.end) << c.name;
  }
}

TEST_F(JumpTablesTest, ACompareOfARegisterWrittenBeforeTheJumpBoundsNothing) {
  // cmp al, 5; mov eax, [esp+8]; ja default; jmp [eax*4 + table]: the index is not what was
  // compared, and no table is read.
  program(Bytes{0x8B, 0x44, 0x24, 0x04, 0x3C, 0x05, 0x8B, 0x44, 0x24, 0x08, 0x77, uint8_t(kDefault - (kText + 0xC))} +
          table_jump(0));
  ASSERT_NE(host_add_function(kText, NO_ADDRESS), 0);
  ASSERT_TRUE(host_wait_for_analysis());
  EXPECT_TRUE(cases_of(kText + 0x0C).empty());
  EXPECT_EQ(table_entries(), 0u);
}

TEST_F(JumpTablesTest, ABoundCheckedInAnEarlierBlockHoldsOnEveryPathToTheJump) {
  // mov eax, [esp+4]; <around>; cmp eax, 5; ja default; test edx, edx; jl join;
  // mov [esp+8], edx; join: mov ecx, [esp+8]; jmp [eax*4 + table]: the block with the jump is
  // reached from the test of edx and by falling through, the compare lies before both.
  struct Case {
    const char* name;
    Bytes around;  // two bytes before the compare
    bool bounded;
  };
  const Case cases[] = {
      {"every path passes the compare", {0x90, 0x90}, true},
      // je join (test eax, eax before it): a path around the compare leaves the index unbounded
      {"a path around the compare", {0x74, 0x0D}, false},
  };
  for (const Case& c : cases) {
    SetUp();
    program(Bytes{0x8B, 0x44, 0x24, 0x04, 0x85, 0xC0} + c.around +
            Bytes{0x83, 0xF8, 0x05, 0x77, uint8_t(kDefault - (kText + 0xD)), 0x85, 0xD2, 0x7C, 0x04, 0x89, 0x54, 0x24,
                  0x08, 0x8B, 0x4C, 0x24, 0x08} +
            table_jump(0));
    ASSERT_NE(host_add_function(kText, NO_ADDRESS), 0) << c.name;
    ASSERT_TRUE(host_wait_for_analysis());
    EXPECT_EQ(cases_of(kText + 0x19), c.bounded ? all_cases() : std::vector<address_t>{}) << c.name;
    EXPECT_EQ(table_entries(), c.bounded ? 6u : 0u) << c.name;
  }
}

TEST_F(JumpTablesTest, EveryJumpThroughATableGoesToAllOfItsCases) {
  // mov eax, [esp+4]; mov ecx, [esp+8]; test ecx, ecx; jne second; cmp eax, 5; ja default;
  // jmp [eax*4 + table]; second: jmp [eax*4 + table]: a switch head duplicated, one copy
  // without a bound of its own.
  program(Bytes{0x8B, 0x44, 0x24, 0x04, 0x8B, 0x4C, 0x24, 0x08, 0x85, 0xC9, 0x75, 0x0C, 0x83, 0xF8, 0x05, 0x77,
                uint8_t(kDefault - (kText + 0x11))} +
          table_jump(0) + table_jump(0));
  ASSERT_NE(host_add_function(kText, NO_ADDRESS), 0);
  ASSERT_TRUE(host_wait_for_analysis());
  EXPECT_EQ(cases_of(kText + 0x11), all_cases());
  EXPECT_EQ(cases_of(kText + 0x18), all_cases());
  EXPECT_EQ(table_entries(), 6u);
}

TEST_F(JumpTablesTest, AnExplicitBoundPastTheEntryCapHoldsForATableTakenWhole) {
  // mov eax, [esp+4]; <bound>; jmp [eax*4 + large]: a table of 5,000 entries in a data
  // segment, going round the six cases.
  constexpr address_t kData = 0x410000, kLarge = kData + 0x10;
  constexpr uint32_t kEntries = 5000;
  const Bytes compare = {0x3D, 0x87, 0x13, 0x00, 0x00, 0x77, uint8_t(kDefault - (kText + 0xB))};  // cmp eax, 4999; ja
  struct Case {
    const char* name;
    Bytes bound;
    address_t data_end = kData + 0x8000;
    address_t item = NO_ADDRESS;          // a data byte made inside the table first
    address_t other_function = NO_ADDRESS;  // an entry goes to a function made there first
    bool whole = false;
  };
  const Case cases[] = {
      {"the compare's 5,000 entries", compare, kData + 0x8000, NO_ADDRESS, NO_ADDRESS, true},
      {"an item inside the table", compare, kData + 0x8000, kLarge + 4 * 2500},
      {"a table past its segment's end", compare, kLarge + 4 * 4000},
      {"an entry into another function", compare, kData + 0x8000, NO_ADDRESS, kText + 0x800},
      // and eax, 0x1FFF: no compare, the cap holds
      {"a mask past the cap", {0x25, 0xFF, 0x1F, 0x00, 0x00, 0x90, 0x90}},
  };
  for (const Case& c : cases) {
    SetUp();
    db().add_segment(kData, c.data_end, ".rdata", "DATA", HOST_SEG_DATA);
    program(Bytes{0x8B, 0x44, 0x24, 0x04} + c.bound + Bytes{0xFF, 0x24, 0x85} + le32(kLarge));
    put(kText + 0x800, {0xC3});
    Bytes table;
    for (uint32_t i = 0; i < kEntries && kLarge + 4 * (i + 1) <= c.data_end; ++i)
      table = table + le32(c.other_function != NO_ADDRESS && i == 3000 ? c.other_function : case_at(i % 6));
    put(kLarge, table);
    if (c.item != NO_ADDRESS) {
      ASSERT_TRUE(host_create_data(c.item, HOST_FF_DATA, 1, 0)) << c.name;
    }
    if (c.other_function != NO_ADDRESS) {
      ASSERT_NE(host_add_function(c.other_function, NO_ADDRESS), 0) << c.name;
    }
    ASSERT_NE(host_add_function(kText, NO_ADDRESS), 0) << c.name;
    ASSERT_TRUE(host_wait_for_analysis());
    EXPECT_EQ(cases_of(kText + 0xB), c.whole ? all_cases() : std::vector<address_t>{}) << c.name;
    uint32_t entries = 0;
    while (is_data(kLarge + 4 * entries, 4)) ++entries;
    EXPECT_EQ(entries, c.whole ? kEntries : 0u) << c.name;
  }
}

TEST_F(JumpTablesTest, ATableTheDebugInformationMarksIsMadeDataOverTheInstructionsThere) {
  // mov eax, [esp+4]; jmp [eax*4 + table]: no bound, so no table is read. The code over the
  // whole range is made as a sweep would, the table's bytes too; the table then comes from
  // the mark: its six cases (the seventh entry is the default, also a place in the function),
  // then the index bytes behind it.
  program(Bytes{0x8B, 0x44, 0x24, 0x04} + table_jump(0));
  put(kJumpTable + 28, {0, 1, 2, 6, 5, 0xC3});
  const address_t end = kJumpTable + 33;
  for (address_t a = kText; a < end; a = host_item_end(a))
    if (!host_create_insn(a)) break;
  ASSERT_NE(host_add_function(kText, end), 0);
  ASSERT_TRUE(host_wait_for_analysis());
  EXPECT_EQ(host_get_flags(kJumpTable) & HOST_FF_CLASS_MASK, HOST_FF_CODE);

  EXPECT_TRUE(host_mark_table(kJumpTable));
  EXPECT_EQ(table_entries(), 7u);
  EXPECT_EQ(host_table_end(kJumpTable), kJumpTable + 28);
  // The index bytes: those below the table's seven entries.
  EXPECT_TRUE(host_mark_table(kJumpTable + 28));
  EXPECT_EQ(host_table_end(kJumpTable + 28), kJumpTable + 33);
  for (address_t a = kJumpTable + 28; a < kJumpTable + 33; ++a)
    EXPECT_TRUE(is_data(a, 1)) << std::hex << a;
  // Code undefined over a table and made again: the mark makes it data again.
  host_undefine_range(kJumpTable, 28, 0);
  EXPECT_TRUE(host_mark_table(kJumpTable));
  EXPECT_EQ(table_entries(), 7u);
  // An address that holds no table, or lies in no function.
  EXPECT_FALSE(host_mark_table(kText + 0x2000));
  EXPECT_EQ(host_table_end(kText + 4), uint64_t(kText + 4));
}

}  // namespace
