// pdb-inspect prints the engine's view; its JSON is well-formed and names what the PDB holds.
#include <gtest/gtest.h>

#include <cstdio>

#include "dia_access.h"

namespace zelk::test {
namespace {

std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[65536];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = p ? pclose(p) : -1;
  return out;
}

TEST(Inspect, TextAndJson) {
  int status = 0;
  std::string tool = env("ZELK_PDB_INSPECT");
  std::string text = run(tool + " --no-lines '" + fixture_pdb("pdb_c") + "'", status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find("name = \"c_sub\""), std::string::npos);
  EXPECT_NE(text.find("file "), std::string::npos);
  // the JSON parses, and counts match the engine
  std::string count = run(tool + " --json '" + fixture_pdb("pdb_c") +
                              "' | python3 -c 'import json,sys; d=json.load(sys.stdin); "
                              "print(len(d[\"symbols\"]), len(d[\"lines\"]), len(d[\"files\"]))'",
                          status);
  EXPECT_EQ(status, 0);
  Session s = open_pdb(fixture_pdb("pdb_c"));
  auto lines = table<IDiaEnumLineNumbers>(s.session.get(), IID_IDiaEnumLineNumbers);
  LONG n = 0;
  lines->get_Count(&n);
  unsigned symbols = 0, json_lines = 0, files = 0;
  ASSERT_EQ(std::sscanf(count.c_str(), "%u %u %u", &symbols, &json_lines, &files), 3) << count;
  EXPECT_GT(symbols, table_symbols(s.session.get()).size());  // the table and what it leads to
  EXPECT_EQ(json_lines, static_cast<unsigned>(n));
  EXPECT_EQ(files, 2u);
  // a load failure is a message and a non-zero status
  run(tool + " /nonexistent.pdb 2>/dev/null", status);
  EXPECT_NE(status, 0);
}

}  // namespace
}  // namespace zelk::test
