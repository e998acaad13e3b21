// The zelk command with the DIA engine switched off, so that run goes the DbgHelp way through
// the real DbgHelp face: the banner, the totals lines and what lands in the database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "loader_test_support.h"
#include "tests/support/test_regex.h"

namespace {

using namespace dbghelp_loaders_test;

// The answers in a file of their own, beside the test's directory.
std::string script(const std::string& text) {
  static int serial = 0;
  // The process id separates test processes running at once, and the serial separates calls within
  // one: the second call in process 4242 writes dbghelp_answers_4242_2.script.
  const std::string path = ::testing::TempDir() + "dbghelp_answers_" + std::to_string(getpid()) + "_" +
                           std::to_string(++serial) + ".script";
  write_file(path, text);
  return path;
}

// The lines of one section of the text dump.
std::string section(const std::string& dump, const std::string& name) {
  // The result begins with the header line itself, so a pattern that starts with a line break can
  // match even the first entry. It stops before the line break that precedes the next line opening
  // with a bracket, or at the end of the dump. A missing section gives an empty string.
  const std::size_t start = dump.find("[" + name + "]\n");
  if (start == std::string::npos) return {};
  const std::size_t end = dump.find("\n[", start + 1);
  return dump.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The pattern may match anywhere in the text, so a test that cares about position has to write its
// own ^ or $.
bool matches(const std::string& text, const char* pattern) { return test_support::Regex(pattern).search(text); }

TEST(ZelkDbgHelp, OwnPdbThroughDbgHelp) {
  const zelk_result r = run_zelk({"--no-dia", "--script", script(""), fixture_exe("pdb_c")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(matches(r.err, R"(\n?\[PDB\] DbgHelp\.dll version \d+\.\d+\.\d+\.\d+ is loaded( \(ImageHlp API \d+\.\d+\.\d+\))?\n)"))
      << r.err;
  // The symbols line has no line break here because more text follows on the same line; the others
  // must end right after "done".
  for (const char* line : {"[PDB] Loading types...done\n", "[PDB] Loading symbols...done: ",
                           "[PDB] Loading source lines...done\n", "[PDB] Fixing SP deltas...done\n",
                           "[PDB] Loading function frames...done\n"})
    EXPECT_TRUE(contains(r.err, line)) << line << "\n" << r.err;
  // Symbols must be counted from 1 up, while a count of 0 data types is accepted.
  EXPECT_TRUE(matches(r.err, R"(\[PDB\] Total [1-9]\d* symbols named, \d+ data types? created)")) << r.err;
  EXPECT_TRUE(matches(r.err, R"(\[PDB\] Total [1-9]\d* lines attached\n)")) << r.err;
  // The $ makes this the last thing written to the error stream, after the totals.
  EXPECT_TRUE(matches(r.err, R"(\nzelk: \S+pdb_c\.exe: debug information imported through DbgHelp from \S+pdb_c\.pdb\n$)")) << r.err;
  // Leaving out the first letter catches both "Exception" and "exception".
  EXPECT_FALSE(contains(r.err, "xception")) << r.err;

  // Entries are compared with their two-space indent and line break, so a longer name cannot stand
  // in for a shorter one: "  walk::visits" does not satisfy the search for "  walk".
  const std::string names = section(r.out, "names"), functions = section(r.out, "functions");
  for (const char* name : {"  _mainCRTStartup\n", "  std_add\n", "  walk\n", "  _g_table\n", "  walk::visits\n"})
    EXPECT_TRUE(contains(names, name)) << name << "\n" << names;
  // The function needs a start and an end address of eight hex digits each; the name alone would
  // not pass.
  EXPECT_TRUE(matches(functions, R"(\n  [0-9A-F]{8}-[0-9A-F]{8}  std_add\n)")) << functions;
  // The sources sit where the PDB says: their text stands before the code of each line.
  EXPECT_TRUE(contains(section(r.out, "comments"), "above:      int mainCRTStartup(void) {\n")) << r.out;
  EXPECT_TRUE(contains(section(r.out, "source_lines"), "prog.c\n")) << r.out;
}

TEST(ZelkDbgHelp, OldInterfaceNamesAndFunctions) {
  // With both DIA and DbgHelp switched off, the command falls back to ImageHlp, which brings names
  // and functions but no source lines.
  const zelk_result r = run_zelk({"--no-dia", "--no-dbghelp", "--script", script(""), fixture_exe("pdb_c")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(matches(r.err, R"((^|\n)\[PDB\] Total [2-9]\d* symbols loaded\n)")) << r.err;
  EXPECT_TRUE(matches(r.out, R"(^\[database\])")) << r.out;
  EXPECT_FALSE(contains(r.err, "DbgHelp.dll version")) << r.err;
  EXPECT_TRUE(contains(r.err, "debug information imported through ImageHlp (names and functions only)")) << r.err;
  EXPECT_TRUE(contains(section(r.out, "names"), "  _mainCRTStartup\n")) << r.out;
  EXPECT_TRUE(contains(section(r.out, "functions"), "  std_add\n")) << r.out;
  // Either form of "no lines" passes: the section is absent, or it is there without naming a file.
  EXPECT_TRUE(section(r.out, "source_lines").empty() || !contains(section(r.out, "source_lines"), "file")) << r.out;
}

TEST(ZelkDbgHelp, NeitherLibrary) {
  const zelk_result r = run_zelk({"--no-dia", "--no-dbghelp", "--no-imagehlp", "--script", script(""), fixture_exe("pdb_c")});
  ASSERT_EQ(r.status, 3) << r.err;  // the database was made, without debug information
  // No import pass may have started, so not even a progress line is allowed.
  EXPECT_EQ(r.err.find("[PDB] "), std::string::npos) << r.err;
  // The message gives the reason for every route tried, DIA first and then the two libraries
  // together.
  EXPECT_TRUE(contains(r.err, "not imported: DIA: the DIA engine cannot be created (error 80040154); neither DbgHelp.dll "
                              "nor ImageHlp.dll can be loaded\n"))
      << r.err;
}

TEST(ZelkDbgHelp, AutomaticQuestionDeclined) {
  const zelk_result r = run_zelk({"--no-dia", "--run", "1", "--script", script("no\n"), fixture_exe("pdb_c")});
  // Declining ends with the same status as having no library: the database is still made and
  // dumped, only without debug information.
  ASSERT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err.find("[PDB] "), std::string::npos) << r.err;
  EXPECT_FALSE(contains(section(r.out, "names"), "std_add")) << r.out;
}

TEST(ZelkDbgHelp, ForeignTypesThroughTheChooser) {
  // The script answers in the order of the questions: first the PDB to read, then the chooser. The
  // PDB belongs to pdb_c while the program is sample, which is what makes the types foreign.
  const zelk_result r = run_zelk(
      {"--no-dia", "--run", "2", "--script", script("file " + fixture_pdb("pdb_c") + "\nchooser ok\n"), fixture_exe("sample")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(matches(r.err, R"(\[PDB\] Loading types\.\.\.done\n)")) << r.err;
  // At least one struct and one enum must arrive; typedefs and typeinfos may be 0. The optional
  // "s" accepts a count of 1.
  EXPECT_TRUE(matches(r.err, R"(\[PDB\] Total [1-9]\d* structs?, [1-9]\d* enums?, \d+ typedefs?, \d+ typeinfos? set\n)"))
      << r.err;
  const std::string structures = section(r.out, "structures");
  EXPECT_TRUE(contains(structures, "struct list_node")) << structures;
  // Nothing of the foreign program is placed at addresses.
  EXPECT_FALSE(contains(section(r.out, "names"), "std_add")) << r.out;
}

// A PDB that names its source by a Windows path: text only where ZELK_SOURCE_ROOT maps it,
// ranges and line numbers either way.
TEST(ZelkDbgHelp, WindowsSourcePaths) {
  const std::string root = test_dir();
  std::filesystem::create_directories(root + "/dia_lines");
  // The copy keeps the dia_lines directory because the lookup keeps a path's directories below the
  // root: C:\src\m.c is sought as src/m.c there.
  std::filesystem::copy_file(std::string(FIXTURE_SOURCES) + "/dia_lines/lines.c", root + "/dia_lines/lines.c");
  const zelk_result mapped =
      run_zelk({"--no-dia", "--script", script(""), fixture_exe("dia_lines")}, {"ZELK_SOURCE_ROOT=" + root});
  ASSERT_EQ(mapped.status, 0) << mapped.err;
  EXPECT_TRUE(contains(section(mapped.out, "comments"), "above:      static int sum(struct pair *p) {\n")) << mapped.out;
  // The same program is run again without the root, so any difference between the two dumps comes
  // from the mapping.
  const zelk_result unmapped = run_zelk({"--no-dia", "--script", script(""), fixture_exe("dia_lines")});
  ASSERT_EQ(unmapped.status, 0) << unmapped.err;
  EXPECT_FALSE(contains(unmapped.out, "above:      static int sum")) << unmapped.out;
  // Comparing the whole sections would expose a range or line number that depends on the source
  // text having been found.
  EXPECT_EQ(section(mapped.out, "source_lines"), section(unmapped.out, "source_lines"));
  EXPECT_TRUE(matches(unmapped.err, R"(\[PDB\] Total [1-9]\d* lines attached\n)")) << unmapped.err;
}

} // namespace
