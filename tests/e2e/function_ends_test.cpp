// Functions whose end only a switch's jump table or an SEH scope table shows, imported by the
// zelk command on both roads: each ends where the PDB says, the tables it jumps through are
// data (dword entries, bytes for an index table), and the cases are code of the function that
// the jump refers to. The switches come from tests/fixtures/switches (clang-14 -O0 and -O2) and
// switch_shapes, switch_large, switch_early_bound and switch_tail_dup, clang's __try frames from seh
// and seh_opt;
// Visual Studio's hand-written memcpy/memmove, its byte-index switch and its __try-guarded
// functions from the Visual Studio fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "function_dump.h"
#include "tests/support/test_regex.h"

namespace {

using zelk::test::PdbutilView;

using zelk_e2e::kImageBase;

using zelk_e2e::fixture;

using zelk_e2e::imported;
using zelk_e2e::pdb_of;
using Dump = zelk_e2e::FunctionDump;
using Item = zelk_e2e::DumpItem;

enum class Tables { none, dword, dword_and_index };

struct EndCase {
  const char* program;
  const char* function;  // the PDB's name, as a regular expression
  Tables tables;
  uint32_t entries = 0;  // the dword entries of its (first) table, when the test knows them
};

class FunctionEnds : public ::testing::TestWithParam<std::tuple<EndCase, const char*>> {};

// The table an instruction reads: [reg*4 + table] for dword entries, byte ptr [reg + table]
// for an index table; 0 for none.
uint32_t table_read(const std::string& insn, bool index_table) {
  static const test_support::Regex dword_table(R"(\[\w+\*4 \+ (0x[0-9a-f]+)\])"), byte_table(R"(byte ptr \[\w+ \+ (0x[0-9a-f]+)\])");
  test_support::Match m;
  if (!(index_table ? byte_table : dword_table).search(insn, &m)) return 0;
  const uint32_t table = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
  return table >= kImageBase ? table : 0;
}

// True when the code at it is reached: something refers to it, or the instruction before runs
// into it. Dead code inside a function (a hand-written routine's unused jump) is code of the
// function too, but what it reads is no table.
bool reached(const Dump& d, std::map<uint32_t, Item>::const_iterator it) {
  if (d.referred.count(it->first) || it == d.items.begin()) return true;
  const auto before = std::prev(it);
  if (before->first + before->second.size != it->first || before->second.cls != "code") return true;
  const std::string& insn = before->second.insn;
  return insn.rfind("jmp ", 0) != 0 && insn.rfind("ret", 0) != 0;
}

// The PDB's procedure whose name matches the regular expression (the last one), null when none.
const PdbutilView::Function* pdb_function_matching(const PdbutilView& pdb, const char* pattern) {
  const PdbutilView::Function* proc = nullptr;
  const test_support::Regex name(pattern);
  for (const PdbutilView::Function& f : pdb.functions)
    if (name.match(f.name)) proc = &f;
  return proc;
}

// The dword items of the table at table, counted up to the next table the program reads
// (tables lie side by side).
uint32_t table_dword_items(const Dump& d, uint32_t table) {
  uint32_t next = UINT32_MAX;
  for (const auto& [at, item] : d.items)
    if (const uint32_t t = item.cls == "code" ? table_read(item.insn, false) : 0; t > table) next = std::min(next, t);
  uint32_t entries = 0;
  for (auto e = d.items.find(table); e != d.items.end() && e->first < next && e->first == table + 4 * entries &&
                                     e->second.cls == "data" && e->second.width == "dword";
       ++e)
    ++entries;
  return entries;
}

TEST_P(FunctionEnds, EndAtThePdbLengthWithTheirTablesAsData) {
  const auto& [c, road] = GetParam();
  const PdbutilView& pdb = pdb_of(c.program);
  ASSERT_TRUE(pdb.ok) << "llvm-pdbutil-14 could not read " << c.program;
  const Dump& d = imported(c.program, road);
  ASSERT_TRUE(d.error.empty()) << d.error;

  const PdbutilView::Function* proc = pdb_function_matching(pdb, c.function);
  ASSERT_NE(proc, nullptr) << c.function << " is not in the PDB";
  const uint32_t start = kImageBase + pdb.rva(proc->addr);
  auto f = d.function_ends.find(start);
  ASSERT_NE(f, d.function_ends.end()) << c.function << " is missing";
  EXPECT_EQ(f->second - start, proc->size) << c.function;
  const uint32_t end = f->second;

  int dword_tables = 0, index_tables = 0;
  for (auto it = d.items.lower_bound(start); it != d.items.end() && it->first < end; ++it) {
    if (it->second.cls != "code") continue;
    if (const uint32_t index = table_read(it->second.insn, true)) {
      ++index_tables;
      auto entry = d.items.find(index);
      ASSERT_NE(entry, d.items.end()) << "index table at " << std::hex << index;
      EXPECT_EQ(entry->second.cls + " " + entry->second.width, "data byte") << std::hex << index;
    }
    const uint32_t table = table_read(it->second.insn, false);
    if (!table || !reached(d, it)) continue;
    ++dword_tables;
    auto entry = d.items.find(table);
    ASSERT_NE(entry, d.items.end()) << "table at " << std::hex << table;
    EXPECT_EQ(entry->second.cls + " " + entry->second.width, "data dword") << std::hex << table;
    if (c.entries == 0 || dword_tables > 1) continue;
    EXPECT_EQ(table_dword_items(d, table), c.entries) << c.function << "'s table at " << std::hex << table;
  }
  if (c.tables == Tables::none) return;
  EXPECT_GT(dword_tables, 0) << c.function << " reads no table";
  EXPECT_EQ(index_tables > 0, c.tables == Tables::dword_and_index) << c.function;
  // The indirect jumps go to several cases, each an instruction of the function.
  std::set<uint32_t> cases;
  static const test_support::Regex indirect_jump(R"(jmp (dword ptr \[.*\]|e[a-z]{2}))");
  for (auto it = d.items.lower_bound(start); it != d.items.end() && it->first < end; ++it) {
    if (!indirect_jump.match(it->second.insn)) continue;
    for (auto [j, last] = d.jumps.equal_range(it->first); j != last; ++j) {
      cases.insert(j->second);
      EXPECT_TRUE(j->second >= start && j->second < end) << std::hex << "case " << j->second << " outside";
      auto target = d.items.find(j->second);
      EXPECT_TRUE(target != d.items.end() && target->second.cls == "code") << std::hex << "case " << j->second;
    }
  }
  EXPECT_GE(cases.size(), 3u) << c.function;
}

// Every function of the switch and __try programs ends at the PDB's length, and is code
// throughout: the one right behind the switches is not covered by a function that ran on past
// its table, and the __except blocks that only a scope table reaches are instructions of their
// function.
class SmallPrograms : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(SmallPrograms, EveryFunctionEndsAtThePdbLengthAndIsCodeThroughout) {
  const auto& [program, road] = GetParam();
  const PdbutilView& pdb = pdb_of(program);
  ASSERT_TRUE(pdb.ok) << "llvm-pdbutil-14 could not read " << program;
  const Dump& d = imported(program, road);
  ASSERT_TRUE(d.error.empty()) << d.error;
  for (const PdbutilView::Function& f : pdb.functions) {
    const uint32_t start = kImageBase + pdb.rva(f.addr);
    auto found = d.function_ends.find(start);
    ASSERT_NE(found, d.function_ends.end()) << f.name << " is missing";
    EXPECT_EQ(found->second - start, f.size) << f.name;
    for (uint32_t a = start; a < start + f.size;) {
      auto item = d.items.find(a);
      if (item != d.items.end() && item->second.cls == "code" && item->second.size > 0) {
        a += item->second.size;
        continue;
      }
      // Alignment padding in front of a funclet may stay bytes.
      const uint32_t aligned = (a + 15) & ~15u;
      auto next = d.items.lower_bound(a);
      if (next != d.items.end() && next->first == aligned && next->second.cls == "code" && aligned > a) {
        a = aligned;
        continue;
      }
      ADD_FAILURE() << f.name << ": no instruction at " << std::hex << a;
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, SmallPrograms,
                         ::testing::Combine(::testing::Values("switches/switches", "switches_opt/switches_opt",
                                                              "switch_shapes/switch_shapes", "switch_large/switch_large",
                                                              "switch_early_bound/switch_early_bound",
                                                              "switch_tail_dup/switch_tail_dup", "seh/seh",
                                                              "seh_opt/seh_opt"),
                                            ::testing::Values("", "--no-dia")),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param)).substr(0, std::string(std::get<0>(info.param)).find('/')) +
                                              (*std::get<1>(info.param) ? "_dbghelp" : "_dia");
                           return name;
                         });

// The dword at a virtual address of a PE32 file's bytes, nullopt outside its sections' data.
std::optional<uint32_t> image_dword(const std::string& image, uint32_t address) {
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    if (at + 4 <= image.size()) std::memcpy(&v, image.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(u32(at) & 0xFFFF); };
  const size_t pe = u32(0x3C);
  const uint32_t base = u32(pe + 24 + 28);
  const size_t sections = pe + 24 + u16(pe + 20);
  for (uint16_t i = 0; i < u16(pe + 6); ++i) {
    const size_t h = sections + 40 * i;
    const uint32_t start = base + u32(h + 12), raw_size = u32(h + 16), raw = u32(h + 20);
    if (address >= start && uint64_t(address) + 4 <= uint64_t(start) + raw_size) return u32(raw + (address - start));
  }
  return std::nullopt;
}

// The switches of the clang programs whose table the simple look-back does not show: every
// indirect jump through a table in the function (each copy of a duplicated head too) has a
// jump reference to every entry of the table, each entry an instruction of the function, the
// table's dword items as many as the case values, and the function ends where the PDB says.
struct SwitchCase {
  const char* program;
  const char* function;
  int jumps;         // indirect jumps through a table
  uint32_t entries;  // of the table they share
};

class SwitchCases : public ::testing::TestWithParam<std::tuple<SwitchCase, const char*>> {};

TEST_P(SwitchCases, EveryJumpThroughTheTableGoesToEveryCase) {
  const auto& [c, road] = GetParam();
  const PdbutilView& pdb = pdb_of(c.program);
  ASSERT_TRUE(pdb.ok) << "llvm-pdbutil-14 could not read " << c.program;
  const Dump& d = imported(c.program, road);
  ASSERT_TRUE(d.error.empty()) << d.error;
  const PdbutilView::Function* proc = pdb_function_matching(pdb, c.function);
  ASSERT_NE(proc, nullptr) << c.function << " is not in the PDB";
  const uint32_t start = kImageBase + pdb.rva(proc->addr), end = start + proc->size;
  auto f = d.function_ends.find(start);
  ASSERT_NE(f, d.function_ends.end()) << c.function << " is missing";
  EXPECT_EQ(f->second, end) << c.function;
  const std::string image = zelk_e2e::slurp(fixture(std::string(c.program) + ".exe"));

  int jumps = 0;
  for (auto it = d.items.lower_bound(start); it != d.items.end() && it->first < end; ++it) {
    if (it->second.insn.rfind("jmp dword ptr [", 0) != 0) continue;
    const uint32_t table = table_read(it->second.insn, false);
    if (!table) continue;
    ++jumps;
    EXPECT_EQ(table_dword_items(d, table), c.entries) << c.function << "'s table at " << std::hex << table;
    std::set<uint32_t> referred;
    for (auto [j, last] = d.jumps.equal_range(it->first); j != last; ++j) referred.insert(j->second);
    std::set<uint32_t> cases;
    for (uint32_t i = 0; i < c.entries; ++i) {
      const auto target = image_dword(image, table + 4 * i);
      ASSERT_TRUE(target.has_value()) << std::hex << table + 4 * i;
      cases.insert(*target);
      EXPECT_TRUE(*target >= start && *target < end) << std::hex << "case " << *target << " outside";
      auto item = d.items.find(*target);
      EXPECT_TRUE(item != d.items.end() && item->second.cls == "code") << std::hex << "case " << *target;
    }
    EXPECT_EQ(referred, cases) << c.function << ": the jump at " << std::hex << it->first;
  }
  EXPECT_EQ(jumps, c.jumps) << c.function;
}

constexpr SwitchCase kSwitchCases[] = {
    {"switch_large/switch_large", "dense_5000", 1, 5000},
    {"switch_early_bound/switch_early_bound", "early_bound", 1, 12},
    {"switch_tail_dup/switch_tail_dup", "masked", 2, 4},
    {"switch_tail_dup/switch_tail_dup", "bounded", 2, 12},
};

INSTANTIATE_TEST_SUITE_P(Roads, SwitchCases,
                         ::testing::Combine(::testing::ValuesIn(kSwitchCases), ::testing::Values("", "--no-dia")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).function) +
                                  (*std::get<1>(info.param) ? "_dbghelp" : "_dia");
                         });

constexpr EndCase kCases[] = {
    {"switches/switches", "dense", Tables::dword},
    {"switches/switches", "sparse", Tables::dword},
    {"switches_opt/switches_opt", "dense", Tables::dword},
    {"switches_opt/switches_opt", "sparse", Tables::dword},
    // no compare: the byte index's 256 values; the compare of the register the index was
    // copied from
    {"switch_shapes/switch_shapes", "byte_dispatch", Tables::dword, 256},
    {"switch_shapes/switch_shapes", "copied", Tables::dword, 348},
    // a compare past 4,096 entries; a bound checked in an earlier block; switch heads
    // duplicated through one table
    {"switch_large/switch_large", "dense_5000", Tables::dword, 5000},
    {"switch_early_bound/switch_early_bound", "early_bound", Tables::dword, 12},
    {"switch_tail_dup/switch_tail_dup", "masked", Tables::dword, 4},
    {"switch_tail_dup/switch_tail_dup", "bounded", Tables::dword, 12},
    // clang's __try frames, built by stores: the __except and __finally blocks after the return
    {"seh/seh", "guarded", Tables::none},
    {"seh/seh", "guarded_twice", Tables::none},
    {"seh/seh", "guarded_finally", Tables::none},
    {"seh_opt/seh_opt", "guarded", Tables::none},
    {"seh_opt/seh_opt", "guarded_twice", Tables::none},
    {"seh_opt/seh_opt", "guarded_finally", Tables::none},
    // hand-written, through [table + index*4] both with a register loaded from the table and
    // straight, the bound from a mask
    {"msvc/WriteZipToSetup", "memcpy", Tables::dword},
    {"msvc/WriteZipToSetup", "memmove", Tables::dword},
    // cmp/ja, then a byte-index table in front of the dword table
    {"msvc/WriteZipToSetup", "__crt_stdio_output::to_integer_size", Tables::dword_and_index},
    {"msvc/WriteZipToSetup", "__crt_stdio_output::output_processor<char,.*>::process", Tables::dword},
    // __SEH_prolog4 frames: the handler runs into the __finally block the body calls ...
    {"msvc/WriteZipToSetup", "_query_new_handler", Tables::none},
    {"msvc/WriteZipToSetup", "update_thread_multibyte_data_internal", Tables::none},
    {"msvc/WriteZipToSetup", "__crt_seh_guarded_call<int>::operator\\(\\)<<lambda_75d23329.*", Tables::none},
    // ... or is that block itself
    {"msvc/WriteZipToSetup", "__crt_seh_guarded_call<void>::operator\\(\\)<<lambda_03b1d95a.*", Tables::none},
    {"msvc/WriteZipToSetup", "__crt_seh_guarded_call<void>::operator\\(\\)<<lambda_e5124f88.*", Tables::none},
};

INSTANTIATE_TEST_SUITE_P(Roads, FunctionEnds,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values("", "--no-dia")),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param).program) + "_" +
                                              std::get<0>(info.param).function;
                           name = name.substr(0, 60) + (*std::get<1>(info.param) ? "_dbghelp" : "_dia");
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name + "_" + std::to_string(info.index);
                         });

}  // namespace
