// The source-lines pass over line records of the scriptable DbgHelp and source files written
// by the test: which addresses get text, ranges and line numbers, and the totals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "dbghelp/binding.h"
#include "dbghelp/passes.h"
#include "dbwrite/md5.h"
#include "dbwrite/sha1.h"
#include "dbwrite/sha256.h"
#include "dia/state/loader_state.h"
#include "loader_test_support.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace {

using namespace dbghelp_loaders_test;

constexpr uint32_t A = 0x401000, B = 0x401006, C = 0x401013, D = 0x401024;

// The checksum of a text of each kind a PDB records (1 MD5, 2 SHA-1, 3 SHA-256).
std::vector<BYTE> checksum_of(DWORD kind, const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (kind == 1) {
    std::istringstream in(text);
    md5_t md5(in);
    return {md5.digest().bytes, md5.digest().bytes + 16};
  }
  if (kind == 2) {
    sha1_t sha1;
    sha1.update(bytes, text.size());
    uint8_t digest[sha1_t::digest_size];
    sha1.finish(digest);
    return {digest, digest + sizeof digest};
  }
  sha256_t sha256;
  sha256.update(bytes, text.size());
  uint8_t digest[sha256_t::digest_size];
  sha256.finish(digest);
  return {digest, digest + sizeof digest};
}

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
  // A source file the PDB vouches for with its MD5 checksum.
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    write_file(path, text);
    fake::config.checksums[path] = {1, checksum_of(1, text)};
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

// A file the PDB names gives its text only when a checksum of the PDB matches it or it lies
// under ZELK_SOURCE_ROOT, where it really lies; any other keeps its line without text and is
// named after the pass.
struct vouching_case {
  const char* name;
  DWORD kind;             // the checksum the PDB gives: 0 none
  bool right;             // a checksum of the file's text, or of another text
  std::size_t size;       // bytes of it given (0: all)
  const char* root;       // ZELK_SOURCE_ROOT under the test's directory (null: unset)
  bool through_link;      // the name is a link in the root to the file outside it
  bool text;
};

void PrintTo(const vouching_case& c, std::ostream* os) { *os << c.name; }

class SourceVouching : public SourceLines, public ::testing::WithParamInterface<vouching_case> {};

TEST_P(SourceVouching, TextOnlyForAFileVouchedForOrUnderTheRoot) {
  const vouching_case& c = GetParam();
  std::filesystem::create_directories(dir + "/root");
  std::filesystem::create_directories(dir + "/outside");
  const std::string text = "int v;\n";
  std::string path = dir + "/outside/v.c";
  write_file(path, text);
  if (c.through_link) {
    std::filesystem::create_symlink(path, dir + "/root/v.c");
    path = dir + "/root/v.c";
  }
  if (c.kind) {
    std::vector<BYTE> sum = checksum_of(c.kind, c.right ? text : "int w;\n");
    if (c.size) sum.resize(c.size);
    fake::config.checksums[path] = {c.kind, sum};
  }
  if (c.root) setenv("ZELK_SOURCE_ROOT", (dir + "/" + c.root).c_str(), 1);
  EXPECT_TRUE(run({fake::line_record(path, 1, A)}));
  EXPECT_EQ(lines_above(A), c.text ? std::vector<std::string>{"int v;"} : std::vector<std::string>{});
  EXPECT_EQ(host_get_source_line(A), 1u);  // the line stays either way
  const std::string named = "[PDB] Source file " + path + ": no text imported (no checksum in the PDB matches it and "
                            "it does not lie under ZELK_SOURCE_ROOT)\n";
  EXPECT_EQ(contains(zelk::ui::message_log(), named), !c.text) << zelk::ui::message_log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceVouching,
    ::testing::Values(vouching_case{"no_checksum", 0, false, 0, nullptr, false, false},
                      vouching_case{"no_checksum_under_the_root", 0, false, 0, "outside", false, true},
                      vouching_case{"no_checksum_root_elsewhere", 0, false, 0, "root", false, false},
                      vouching_case{"md5", 1, true, 0, nullptr, false, true},
                      vouching_case{"sha1", 2, true, 0, nullptr, false, true},
                      vouching_case{"sha256", 3, true, 0, nullptr, false, true},
                      vouching_case{"md5_of_another_text", 1, false, 0, nullptr, false, false},
                      vouching_case{"sha256_of_another_text", 3, false, 0, nullptr, false, false},
                      vouching_case{"md5_cut_short", 1, true, 8, nullptr, false, false},
                      vouching_case{"link_in_the_root_leading_out", 0, false, 0, "root", true, false},
                      vouching_case{"link_vouched_for", 2, true, 0, "root", true, true}),
    [](const ::testing::TestParamInfo<vouching_case>& info) { return std::string(info.param.name); });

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
