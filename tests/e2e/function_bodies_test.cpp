// Whole function bodies, imported by the zelk command on both roads: inside a PDB function's
// length every byte is code of that function, also where the host's flow cannot go (blocks
// reached through a computed jump, code behind a call that never returns) and whether the
// host or the PDB pass made the function; a public label inside a function neither ends it
// nor starts one. The small program is tests/fixtures/function_bodies (clang-14 -O2); the
// Visual Studio program's hand-written alloca probe (a public label inside, behind a tail jump)
// and memcpy/memmove (dead code between their tables) show the same on real code.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "function_dump.h"

namespace {

using zelk::test::PdbutilView;
using zelk_e2e::fixture;

using zelk_e2e::kImageBase;

using zelk_e2e::imported;
using zelk_e2e::pdb_of;
using Dump = zelk_e2e::FunctionDump;

// The first address of [start, end) that no code item holds; end when all of it is code.
uint32_t first_not_code(const Dump& d, uint32_t start, uint32_t end) {
  uint32_t a = start;
  auto it = d.items.upper_bound(a);
  if (it != d.items.begin()) --it;
  for (; a < end && it != d.items.end(); ++it) {
    if (it->first > a) return a;
    if (it->first + it->second.size <= a) continue;
    if (it->second.cls != "code") return a;
    a = it->first + it->second.size;
  }
  return a < end ? a : end;
}

const PdbutilView::Function* pdb_function(const PdbutilView& pdb, const std::string& name) {
  for (const PdbutilView::Function& f : pdb.functions)
    if (f.name == name) return &f;
  return nullptr;
}

class SmallProgram : public ::testing::TestWithParam<const char*> {};

// Every PDB function stands at its start with the PDB's end, all of its bytes code.
TEST_P(SmallProgram, EveryFunctionIsWholeCode) {
  const PdbutilView& pdb = pdb_of("function_bodies/function_bodies");
  ASSERT_TRUE(pdb.ok);
  const Dump& d = imported("function_bodies/function_bodies", GetParam());
  ASSERT_TRUE(d.error.empty()) << d.error;
  for (const char* name : {"interpret", "interpret_unseen", "give_up", "leave", "exit", "probe_16", "mainCRTStartup"})
    EXPECT_NE(pdb_function(pdb, name), nullptr) << name << " is not in the PDB";
  for (const PdbutilView::Function& f : pdb.functions) {
    const uint32_t start = kImageBase + pdb.rva(f.addr), end = start + f.size;
    auto found = d.function_ends.find(start);
    if (found == d.function_ends.end()) {
      ADD_FAILURE() << f.name << " is missing";
      continue;
    }
    EXPECT_EQ(found->second, end) << f.name;
    EXPECT_EQ(first_not_code(d, start, end), end) << f.name << ": a byte that is no code";
  }
}

// A label inside a function that other code calls is no function of its own.
TEST_P(SmallProgram, CalledLabelInsideAFunctionStartsNone) {
  const PdbutilView& pdb = pdb_of("function_bodies/function_bodies");
  ASSERT_TRUE(pdb.ok);
  const Dump& d = imported("function_bodies/function_bodies", GetParam());
  ASSERT_TRUE(d.error.empty()) << d.error;
  auto label = d.names.find("_probe_8");
  ASSERT_NE(label, d.names.end()) << "the label has no name";
  EXPECT_EQ(d.function_ends.count(label->second), 0u);
  // Nor anywhere else where the PDB has none (the import thunk aside).
  std::map<uint32_t, std::string> starts;
  for (const PdbutilView::Function& f : pdb.functions) starts[kImageBase + pdb.rva(f.addr)] = f.name;
  for (const PdbutilView::Function& f : pdb.thunks) starts[kImageBase + pdb.rva(f.addr)] = f.name;
  for (const auto& [start, end] : d.function_ends)
    if (!starts.count(start)) {
      const bool one_jump = end - start == 6;
      EXPECT_TRUE(one_jump) << std::hex << "a function at " << start << " that the PDB has not";
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, SmallProgram, ::testing::Values("", "--no-dia"),
                         [](const auto& info) { return std::string(*info.param ? "dbghelp" : "dia"); });

// Without the plug-in the host's flow ends these functions short or misses some of their bytes:
// the fixture shows what the PDB adds.
TEST(SmallProgramHost, TheFlowAloneMissesTheBodies) {
  const PdbutilView& pdb = pdb_of("function_bodies/function_bodies");
  ASSERT_TRUE(pdb.ok);
  const zelk_e2e::Result r =
      zelk_e2e::zelk({"--no-plugin", "--dump", "json", fixture("function_bodies/function_bodies.exe")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Dump d = zelk_e2e::read_function_dump(r.out);
  for (const char* name : {"interpret", "give_up", "exit", "probe_16", "mainCRTStartup"}) {
    const PdbutilView::Function* f = pdb_function(pdb, name);
    ASSERT_NE(f, nullptr) << name;
    const uint32_t start = kImageBase + pdb.rva(f->addr);
    auto found = d.function_ends.find(start);
    ASSERT_NE(found, d.function_ends.end()) << name << ": the host makes it, as a call target";
    const uint32_t end = start + f->size;
    EXPECT_FALSE(found->second == end && first_not_code(d, start, end) == end) << name << " is whole already";
  }
}

// The Visual Studio program: functions the host made and its flow left short are whole.
class VisualStudioProgram : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(VisualStudioProgram, FunctionIsWhole) {
  const auto& [name, road] = GetParam();
  const PdbutilView& pdb = pdb_of("msvc/WriteZipToSetup");
  ASSERT_TRUE(pdb.ok);
  const Dump& d = imported("msvc/WriteZipToSetup", road);
  ASSERT_TRUE(d.error.empty()) << d.error;
  const PdbutilView::Function* f = pdb_function(pdb, name);
  ASSERT_NE(f, nullptr) << name;
  const uint32_t start = kImageBase + pdb.rva(f->addr), end = start + f->size;
  auto found = d.function_ends.find(start);
  ASSERT_NE(found, d.function_ends.end()) << name << " is missing";
  EXPECT_EQ(found->second, end) << name;
  // Every byte an item: code, or the jump tables among it.
  for (uint32_t a = start; a < end;) {
    auto it = d.items.upper_bound(a);
    ASSERT_NE(it, d.items.begin());
    --it;
    ASSERT_GT(it->first + it->second.size, a) << name << std::hex << ": nothing at " << a;
    a = it->first + it->second.size;
  }
  for (const auto& [start_in, end_in] : d.function_ends)
    EXPECT_FALSE(start_in > start && start_in < end) << name << std::hex << ": a function at " << start_in << " inside";
}

INSTANTIATE_TEST_SUITE_P(Roads, VisualStudioProgram,
                         ::testing::Combine(::testing::Values("_alloca_probe_16", "memcpy", "memmove"), ::testing::Values("", "--no-dia")),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param)) + (*std::get<1>(info.param) ? "_dbghelp" : "_dia");
                           return name.substr(name.find_first_not_of('_'));
                         });

}  // namespace
