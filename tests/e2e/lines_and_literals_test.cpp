// Both roads on clang fixtures where the PDB's lines and literals sit at an edge: a #line
// number above 0xF00000 is a line, line 0 (code of no line) gives none, and string literals
// back to back each keep their own two bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fixtures/broken/broken_pe.h"
#include "tests/support/test_regex.h"
#include "zelk_runner.h"

namespace {

using zelk_e2e::contains;
using zelk_e2e::Result;
using zelk::testing::fixture_dir;

// The lines of one section of the text dump.
std::string section(const std::string& dump, const std::string& name) {
  const std::size_t start = dump.find("[" + name + "]\n");
  if (start == std::string::npos) return {};
  const std::size_t end = dump.find("\n[", start + 1);
  return dump.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class LineEdges : public ::testing::TestWithParam<const char*> {
protected:
  std::string dump_of(const std::string& fixture) {
    std::vector<std::string> args = {fixture_dir() + "/" + fixture + "/" + fixture + ".exe"};
    if (*GetParam()) args.insert(args.begin(), GetParam());
    const Result r = zelk_e2e::zelk(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST_P(LineEdges, HighLineNumberIsALine) {
  const std::string lines = section(dump_of("line_edges"), "source_lines");
  EXPECT_TRUE(test_support::Regex(R"(\n  [0-9A-F]{8}  line 15728641\n)").search(lines)) << lines;
}

TEST_P(LineEdges, LineZeroIsNoLine) {
  const std::string lines = section(dump_of("pdb_cpp"), "source_lines");
  EXPECT_TRUE(contains(lines, "  line ")) << lines;
  EXPECT_FALSE(test_support::Regex(R"(  line 0\n)").search(lines)) << lines;
}

// The item line of a literal: "  00402000  data 2 string  flags 50005526  <name>".
std::string item_of(const std::string& items, const std::string& name) {
  const std::size_t end = items.find("  " + name + "\n");
  if (end == std::string::npos) return {};
  const std::size_t start = items.rfind('\n', end) + 1;
  return items.substr(start, end - start);
}

TEST_P(LineEdges, LiteralsBackToBackKeepTheirBytes) {
  const std::string items = section(dump_of("line_edges"), "items");
  for (const char* literal : {"??_C@_01HNPIGOCE@?$CG?$AA@", "??_C@_01JKBOJNNK@?$FO?$AA@", "??_C@_01DNKMNLPK@?$HM?$AA@"})
    EXPECT_TRUE(test_support::Regex(R"(  [0-9A-F]{8}  data 2 string  flags [0-9A-F]{8})").match(item_of(items, literal)))
        << literal << "\n" << items;
}

INSTANTIATE_TEST_SUITE_P(Roads, LineEdges, ::testing::Values("", "--no-dia"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? "DbgHelp" : "DIA");
                         });

}  // namespace
