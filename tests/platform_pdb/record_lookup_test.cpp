// Module records found by id: the search starts from the record found last, so the answers
// must not depend on what was asked before. Every id around each record, asked in ascending,
// descending and scattered order, gives the same symbol each time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "dia_access.h"

namespace zelk::test {
namespace {

using Answer = std::pair<DWORD, std::string>;  // tag and name; tag 0 when there is no symbol

Answer ask(IDiaSession* session, DWORD i) {
  Symbol s = by_id(session, i);
  return s ? Answer{tag(s.get()), name(s.get())} : Answer{0, ""};
}

void collect(IDiaSymbol* scope, std::vector<DWORD>& ids, int depth = 0) {
  for (Symbol& c : children(scope)) {
    ids.push_back(id(c.get()));
    if (depth < 8) collect(c.get(), ids, depth + 1);
  }
}

// The answers for the ids in the order given, from a session of their own: the engine keeps
// the symbols it made, and a second question would not reach the model.
std::map<DWORD, Answer> ask_all(const std::string& pdb, const std::vector<DWORD>& ids) {
  Session s = open_pdb(pdb);
  std::map<DWORD, Answer> out;
  for (DWORD i : ids) out[i] = ask(s.session.get(), i);
  return out;
}

struct Input {
  const char* name;
  bool debug_points;  // Visual Studio marks where the procedures' bodies start and end
  std::string path() const {
    return debug_points ? env("ZELK_MSVC_FIXTURES") + "/WriteZipToSetup.pdb" : fixture_pdb(name);
  }
};

void PrintTo(const Input& input, std::ostream* out) { *out << input.name; }

class ModuleRecordLookup : public ::testing::TestWithParam<Input> {};

TEST_P(ModuleRecordLookup, AnswersTheSameWhateverWasAskedBefore) {
  const std::string pdb = GetParam().path();
  std::vector<DWORD> records;
  {
    Session s = open_pdb(pdb);
    ASSERT_TRUE(s) << std::hex << s.hr;
    for (Symbol& compiland : children(global_scope(s.session.get()).get(), SymTagCompiland))
      collect(compiland.get(), records);
  }
  ASSERT_GT(records.size(), 50u);
  std::vector<DWORD> ids;
  for (DWORD r : records)
    for (DWORD d = 0; d < 4; ++d) ids.push_back(r - 1 + d);  // the ids inside a record are debug points or none
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  const std::map<DWORD, Answer> ascending = ask_all(pdb, ids);
  for (DWORD r : records) EXPECT_NE(ascending.at(r).first, 0u) << std::hex << r;
  std::vector<DWORD> descending(ids.rbegin(), ids.rend());
  std::vector<DWORD> scattered = ids;
  uint32_t seed = 7;
  for (size_t n = scattered.size(); n > 1; --n) {
    seed = seed * 1103515245u + 12345u;
    std::swap(scattered[n - 1], scattered[(seed >> 8) % n]);
  }
  for (const auto& order : {descending, scattered}) {
    const std::map<DWORD, Answer> answers = ask_all(pdb, order);
    for (DWORD i : ids) EXPECT_EQ(answers.at(i), ascending.at(i)) << std::hex << i;
  }
  // the debug points of the procedures are among the answers
  EXPECT_EQ(std::any_of(ascending.begin(), ascending.end(),
                        [](const auto& a) { return a.second.first == SymTagFuncDebugStart; }),
            GetParam().debug_points);
}

INSTANTIATE_TEST_SUITE_P(Pdbs, ModuleRecordLookup,
                         ::testing::Values(Input{"pdb_cpp", false}, Input{"msvc", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::test
