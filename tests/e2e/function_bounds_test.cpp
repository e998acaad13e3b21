// Function ends on the fixture function_bounds (clang-14 -O2): after a call that never
// returns (an import known by name, a callee whose body never returns, one the PDB flags),
// at a tail jump into the function right behind, and before the padding behind a call the
// host cannot follow. The host finds the ends itself; llvm-pdbutil-14's reading of the PDB
// is the check. Every PDB function is in the database at its start with the PDB's end, on
// both roads; without the plug-in the host alone ends the functions after calls that never
// return.
#include <gtest/gtest.h>

#include <llvm/Support/JSON.h>

#include <cstdlib>
#include <map>
#include <string>

#include "pdbutil_dump.h"
#include "zelk_runner.h"

namespace {

using zelk::test::PdbutilView;

using zelk_e2e::kImageBase;

using zelk_e2e::fixture;

// Function start -> end, from a JSON dump.
std::map<uint32_t, uint32_t> function_ends(const std::string& json) {
  std::map<uint32_t, uint32_t> ends;
  llvm::Expected<llvm::json::Value> parsed = llvm::json::parse(json);
  if (!parsed) {
    ADD_FAILURE() << llvm::toString(parsed.takeError());
    return ends;
  }
  const llvm::json::Object* top = parsed->getAsObject();
  const llvm::json::Array* functions = top ? top->getArray("functions") : nullptr;
  if (!functions) return ends;
  for (const llvm::json::Value& v : *functions)
    if (const llvm::json::Object* f = v.getAsObject())
      ends[static_cast<uint32_t>(f->getInteger("start").getValueOr(0))] =
          static_cast<uint32_t>(f->getInteger("end").getValueOr(0));
  return ends;
}

struct Road {
  const char* name;
  const char* option;  // extra option of zelk
};

class FunctionBoundsTest : public ::testing::TestWithParam<Road> {
 protected:
  static void SetUpTestSuite() { pdb_ = new PdbutilView(zelk::test::read_with_pdbutil(fixture("function_bounds/function_bounds.pdb"))); }
  static void TearDownTestSuite() {
    delete pdb_;
    pdb_ = nullptr;
  }
  static uint32_t start_of(const PdbutilView::Function& f) { return kImageBase + pdb_->rva(f.addr); }
  static std::map<uint32_t, uint32_t> import(const char* option) {
    std::vector<std::string> args{"--dump", "json"};
    if (*option) args.push_back(option);
    args.push_back(fixture("function_bounds/function_bounds.exe"));
    const zelk_e2e::Result r = zelk_e2e::zelk(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return function_ends(r.out);
  }
  static PdbutilView* pdb_;
};

PdbutilView* FunctionBoundsTest::pdb_ = nullptr;

TEST_P(FunctionBoundsTest, EveryPdbFunctionStandsAtItsBounds) {
  ASSERT_TRUE(pdb_->ok);
  ASSERT_GE(pdb_->functions.size(), 13u);
  const std::map<uint32_t, uint32_t> ends = import(GetParam().option);
  for (const PdbutilView::Function& f : pdb_->functions) {
    const uint32_t start = start_of(f);
    auto found = ends.find(start);
    if (found == ends.end()) {
      ADD_FAILURE() << f.name << " at " << std::hex << start << " is not in the database";
      continue;
    }
    EXPECT_EQ(found->second, start + f.size) << f.name << std::hex << " at " << start;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, FunctionBoundsTest,
                         ::testing::Values(Road{"dia", ""}, Road{"dbghelp", "--no-dia"}),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// Without the PDB only what the code shows: a call whose callee never returns (by name, by
// its body) ends the function; a tail jump into a function nothing calls and a call through
// a pointer cannot be told apart from more code.
TEST(FunctionBoundsHostTest, CallsThatNeverReturnEndTheFunction) {
  const PdbutilView pdb = zelk::test::read_with_pdbutil(fixture("function_bounds/function_bounds.pdb"));
  ASSERT_TRUE(pdb.ok);
  const zelk_e2e::Result r =
      zelk_e2e::zelk({"--no-plugin", "--dump", "json", fixture("function_bounds/function_bounds.exe")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<uint32_t, uint32_t> ends = function_ends(r.out);
  struct Case {
    const char* function;
    const char* why;
  };
  const Case cases[] = {
      {"quit_now", "its last call goes to ExitProcess through the import slot"},
      {"fail", "its last call goes to fatal, whose body ends in a call that never returns"},
      {"stuck", "its last call goes to hang, whose body only loops"},
      {"mainCRTStartup", "its last call goes to quit_now"},
  };
  for (const Case& c : cases) {
    const PdbutilView::Function* f = nullptr;
    for (const PdbutilView::Function& g : pdb.functions)
      if (g.name == c.function) f = &g;
    ASSERT_NE(f, nullptr) << c.function;
    const uint32_t start = kImageBase + pdb.rva(f->addr);
    auto found = ends.find(start);
    ASSERT_NE(found, ends.end()) << c.function;
    EXPECT_EQ(found->second, start + f->size) << c.function << ": " << c.why;
  }
}

}  // namespace
