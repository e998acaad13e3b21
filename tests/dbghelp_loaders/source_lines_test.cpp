// The source-lines pass over line records of the scriptable DbgHelp and source files written
// by the test: which addresses get text, ranges and line numbers, and the totals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "dbghelp/binding.h"
#include "dbghelp/passes.h"
#include "dia/state/loader_state.h"
#include "loader_test_support.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace {

using namespace dbghelp_loaders_test;

constexpr uint32_t A = 0x401000, B = 0x401006, C = 0x401013, D = 0x401024;

class SourceLines : public DbgHelpTest {
protected:
  void SetUp() override {
    DbgHelpTest::SetUp();
    load(fixture_exe("dia_lines"));
    dir = test_dir();
  }
  // Runs the pass over the records, the module at 0x400000 and no address correction.
  bool run(std::vector<SRCCODEINFO> lines, int32_t delta = 0) {
    fake::config.lines = std::move(lines);
    fake::install();
    EXPECT_TRUE(ImageHlp::LoadDbgHelp());
    module_base = 0x400000;
    ImageHlp::address_delta = delta;
    return ImageHlp::LoadLines();
  }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    write_file(path, text);
    return path;
  }
  static std::string source_file(uint32_t ea) {
    const char* file = host_source_file_at(ea);
    return file ? file : "";
  }
  std::string dir;
};

TEST_F(SourceLines, SweepOfOneFile) {
  const std::string long_line(1500, 'x');
  const std::string path = file("a.c", "int a;\n\n \t \nint b;\r\n" + long_line + "\nint c;\nint d;\nint e;\n");
  host_set_source_line(C, 99);  // from an earlier import
  const bool done = run({fake::line_record(path, 5, A), fake::line_record(path, 5, B), fake::line_record(path, 5, A),
                         fake::line_record(path, 7, A), fake::line_record(path, 6, 0x10),
                         fake::line_record(path, 8, C), fake::line_record(path, 0xFEEFEE, D)});
  EXPECT_TRUE(done);
  const std::vector<std::string> text = {"int a;", "int b;", std::string(1023, 'x')};
  EXPECT_EQ(lines_above(A), text);
  EXPECT_EQ(lines_above(B), text);
  EXPECT_TRUE(lines_above(C).empty());
  // The higher line of the same address records its number over the lower one's.
  EXPECT_EQ(host_get_source_line(A), 7u);
  EXPECT_EQ(host_get_source_line(B), 5u);
  EXPECT_EQ(host_get_source_line(C), 8u);
  EXPECT_EQ(source_file(C), path);
  EXPECT_EQ(host_get_source_line(D), NO_ADDRESS);  // hidden lines are no lines
  EXPECT_EQ(zelk::ui::message_log(), "[PDB] Loading source lines...done\n[PDB] Total 2 lines attached\n");
  // The scope goes back to the global one, and private data is asked for explicitly.
  EXPECT_EQ(calls_of({"SymSetContext", "SymSetOptions", "SymEnumLines"}),
            (std::vector<std::string>{"SymSetContext(0x0)", "SymSetOptions(0x10)", "SymEnumLines(0x400000)"}));
}

TEST_F(SourceLines, FirstLineTakesTheTopOfTheFile) {
  std::string text;
  std::vector<std::string> expected;
  for (int i = 1; i <= 12; ++i) {
    text += "line " + std::to_string(i) + "\n";
    if (i <= 10) expected.push_back("line " + std::to_string(i));
  }
  const std::string path = file("top.c", text);
  EXPECT_TRUE(run({fake::line_record(path, 10, A)}));
  EXPECT_EQ(lines_above(A), expected);
}

// Files that give no text still give ranges and line numbers: missing, a pipe (which must not
// block the load), shorter than the line.
TEST_F(SourceLines, UnreadableFilesKeepRangesAndNumbers) {
  const std::string fifo = dir + "/pipe.c";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = dir + "/missing.c";
  const std::string short_file = file("short.c", "only line\n");
  EXPECT_TRUE(run({fake::line_record(missing, 3, A), fake::line_record(fifo, 1, B), fake::line_record(short_file, 4, C)}));
  EXPECT_TRUE(lines_above(A).empty());
  EXPECT_TRUE(lines_above(B).empty());
  EXPECT_EQ(lines_above(C), std::vector<std::string>{"only line"});
  EXPECT_EQ(host_get_source_line(A), 3u);
  EXPECT_EQ(host_get_source_line(B), 1u);
  EXPECT_EQ(host_get_source_line(C), 4u);
  EXPECT_EQ(source_file(A), missing);
  EXPECT_EQ(source_file(B), fifo);
  EXPECT_TRUE(contains(zelk::ui::message_log(), "[PDB] Total 3 lines attached\n")) << zelk::ui::message_log();
}

// A Windows path is never opened as it stands: it is looked for under ZELK_SOURCE_ROOT.
TEST_F(SourceLines, WindowsPathsThroughTheSourceRoot) {
  std::filesystem::create_directories(dir + "/src");
  file("src/m.c", "int m;\n");
  const std::string windows = "C:\\src\\m.c";
  EXPECT_TRUE(run({fake::line_record(windows, 1, A)}));
  EXPECT_TRUE(lines_above(A).empty());
  zelk::new_database();
  load(fixture_exe("dia_lines"));
  setenv("ZELK_SOURCE_ROOT", dir.c_str(), 1);
  EXPECT_TRUE(run({fake::line_record(windows, 1, A)}));
  EXPECT_EQ(lines_above(A), std::vector<std::string>{"int m;"});
  EXPECT_EQ(source_file(A), windows);
}

TEST_F(SourceLines, AddressesMovedByTheDelta) {
  const std::string path = file("d.c", "int d;\n");
  EXPECT_TRUE(run({fake::line_record(path, 1, A - 0x1000)}, 0x1000));
  EXPECT_EQ(lines_above(A), std::vector<std::string>{"int d;"});
  EXPECT_EQ(zelk::ui::message_log(), "[PDB] Loading source lines...done\n[PDB] Total 1 line attached\n");
}

struct ending_case {
  const char* name;
  bool records;         // one record outside the program, or none
  BOOL enumerated;
  unsigned cancel_at;   // 0: no cancel
  bool result;
  const char* log;
};

void PrintTo(const ending_case& c, std::ostream* os) { *os << c.name; }

class SourceLinesEnding : public SourceLines, public ::testing::WithParamInterface<ending_case> {};

TEST_P(SourceLinesEnding, Log) {
  const ending_case& c = GetParam();
  fake::config.enumerate_lines = c.enumerated;
  if (c.cancel_at) zelk::ui::cancel_at(c.cancel_at);
  std::vector<SRCCODEINFO> lines;
  if (c.records) lines.push_back(fake::line_record(dir + "/x.c", 1, 0x10));
  EXPECT_EQ(run(lines), c.result);
  EXPECT_EQ(zelk::ui::message_log(), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SourceLinesEnding,
    ::testing::Values(
        ending_case{"no_file", false, TRUE, 0, true, "[PDB] Loading source lines...done\n"},
        ending_case{"outside_the_program", true, TRUE, 0, true,
                    "[PDB] Loading source lines...done\n[PDB] Total 0 lines attached\n"},
        ending_case{"enumeration_fails", true, FALSE, 0, false, "[PDB] Loading source lines...done\n"},
        ending_case{"cancelled", true, TRUE, 1, false, "[PDB] Loading source lines...done\n"}),
    [](const ::testing::TestParamInfo<ending_case>& info) { return std::string(info.param.name); });

TEST_F(SourceLines, NotBoundNotRun) {
  fake::config.dbghelp_lacks = {"SymEnumLines"};
  EXPECT_TRUE(run({}));
  EXPECT_TRUE(zelk::ui::message_log().empty());
  EXPECT_TRUE(fake::calls.empty());
}

} // namespace
