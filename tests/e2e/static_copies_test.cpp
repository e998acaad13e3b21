// Statics of one name in several modules, through the zelk command on both roads: every copy
// of a static function, variable and function-local static is named, the copy at the lowest
// address with the plain name and the others "<name>_<n>", a static named as an import gets a
// copy's name beside the import's item, and both roads name every address alike.
#include <gtest/gtest.h>

#include <llvm/Support/JSON.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pdbutil_dump.h"
#include "zelk_runner.h"

namespace {

using zelk::test::PdbutilView;

// address -> name of one road's JSON dump; empty when the import failed.
std::map<uint32_t, std::string> dump_names(bool dbghelp, std::string& error) {
  std::vector<std::string> args = {"--dump", "json", zelk_e2e::fixture("static_copies/static_copies.exe")};
  if (dbghelp) args.insert(args.begin(), "--no-dia");
  const zelk_e2e::SharedImport s = zelk_e2e::shared_import(args);
  std::map<uint32_t, std::string> names;
  error = s.run.err;
  if (s.run.status != 0) return names;
  llvm::Expected<llvm::json::Value> parsed = llvm::json::parse(s.json);
  if (!parsed) {
    error = llvm::toString(parsed.takeError());
    return names;
  }
  const llvm::json::Object* top = parsed->getAsObject();
  if (const llvm::json::Array* list = top ? top->getArray("names") : nullptr)
    for (const llvm::json::Value& v : *list)
      if (const llvm::json::Object* o = v.getAsObject())
        names[static_cast<uint32_t>(o->getInteger("address").getValueOr(0))] = o->getString("name").getValueOr("").str();
  return names;
}

const std::map<uint32_t, std::string>& names_of(bool dbghelp) {
  static std::map<bool, std::map<uint32_t, std::string>> dumps;
  static std::map<bool, std::string> errors;
  if (!dumps.count(dbghelp)) dumps[dbghelp] = dump_names(dbghelp, errors[dbghelp]);
  return dumps[dbghelp];
}

uint32_t address_of(const std::map<uint32_t, std::string>& names, const std::string& name) {
  for (const auto& [address, text] : names)
    if (text == name) return address;
  return 0;
}

// The static symbols of the PDB (functions and module data) by name, each with its copies' RVAs.
std::map<std::string, std::vector<uint32_t>> pdb_statics(const PdbutilView& pdb) {
  std::map<std::string, std::vector<uint32_t>> statics;
  for (const auto& f : pdb.functions) statics[f.name].push_back(pdb.rva(f.addr));
  for (const auto& d : pdb.module_data) statics[d.name].push_back(pdb.rva(d.addr));
  for (auto& [name, rvas] : statics) std::sort(rvas.begin(), rvas.end());
  return statics;
}

class StaticCopies : public ::testing::TestWithParam<bool> {};

TEST_P(StaticCopies, EveryCopyIsNamedAndTheLowestKeepsThePlainName) {
  const PdbutilView pdb = zelk::test::read_with_pdbutil(zelk_e2e::fixture("static_copies/static_copies.pdb"));
  ASSERT_TRUE(pdb.ok);
  const std::map<uint32_t, std::string>& names = names_of(GetParam());
  ASSERT_FALSE(names.empty());
  const std::map<std::string, std::vector<uint32_t>> statics = pdb_statics(pdb);
  ASSERT_EQ(statics.at("mainCRTStartup").size(), 1u);
  const uint32_t base = address_of(names, "_mainCRTStartup") - statics.at("mainCRTStartup")[0];

  // name, its copies in the PDB, the names they get in address order
  struct Case { const char* name; std::vector<std::string> expected; };
  const Case cases[] = {
      {"bump", {"bump", "bump_2"}},
      {"counter", {"counter", "counter_2"}},
      {"bump::calls", {"bump::calls", "bump::calls_2"}},
      // the import's item holds the plain name
      {"imp_value", {"imp_value_2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t>& rvas = statics.at(c.name);
    ASSERT_EQ(rvas.size(), c.expected.size());
    for (size_t i = 0; i < rvas.size(); ++i) {
      const auto found = names.find(base + rvas[i]);
      ASSERT_NE(found, names.end()) << "copy " << i << " is nameless";
      EXPECT_EQ(found->second, c.expected[i]);
    }
  }
  const uint32_t import_item = address_of(names, "imp_value");
  EXPECT_NE(import_item, 0u);
  EXPECT_NE(import_item, base + statics.at("imp_value")[0]);
}

TEST(StaticCopiesRoads, BothRoadsNameEveryAddressAlike) {
  const auto& dia = names_of(false);
  const auto& dbghelp = names_of(true);
  ASSERT_FALSE(dia.empty());
  EXPECT_EQ(dia, dbghelp);
}

INSTANTIATE_TEST_SUITE_P(Roads, StaticCopies, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "dbghelp" : "dia"; });

}  // namespace
