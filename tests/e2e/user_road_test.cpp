// The zelk command as a user meets it with the PDB plug-in: which PDB is applied, the closing
// line and exit code, standard output holding the dump alone, and output files that are
// written whole or not at all, also when the run is interrupted.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../fixtures/broken/broken_pe.h"
#include "zelk_runner.h"

namespace {

using zelk_e2e::contains;
using zelk_e2e::Result;
using zelk_e2e::slurp;
using zelk_e2e::zelk;
namespace fs = std::filesystem;
using zelk::testing::fixture_dir;

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// The GUID and age a fixture's CodeView record names, as the plug-in prints them ("GUID {…}
// age N") and as a symbol store keys them (32 hex digits and the age in hex). Linkers make
// the GUID from the build, so it is read, never written down.
struct BuildId {
  std::string text, store_key;
};
BuildId build_id(const std::string& fixture) {
  const std::vector<uint8_t> exe = zelk::testing::read_file(fixture_dir() + "/" + fixture + "/" + fixture + ".exe");
  const std::string bytes(exe.begin(), exe.end());
  const size_t at = bytes.find("RSDS");
  if (at == std::string::npos || at + 24 > exe.size()) return {};
  const uint8_t* g = exe.data() + at + 4;
  const uint32_t d1 = zelk::testing::get32(exe, at + 4), age = zelk::testing::get32(exe, at + 20);
  const unsigned d2 = g[4] | g[5] << 8, d3 = g[6] | g[7] << 8;
  char text[96], key[64];
  std::snprintf(text, sizeof text, "GUID {%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X} age %u", d1, d2, d3, g[8], g[9],
                g[10], g[11], g[12], g[13], g[14], g[15], age);
  std::snprintf(key, sizeof key, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X%X", d1, d2, d3, g[8], g[9], g[10], g[11],
                g[12], g[13], g[14], g[15], age);
  return {text, key};
}

bool valid_json(const std::string& text) {
  const std::string path = ::testing::TempDir() + "zelk_road_" + std::to_string(getpid()) + ".json";
  std::ofstream(path, std::ios::binary) << text;
  const std::string command = "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(d.get(\"format\") != 2)' " + path;
  const int status = std::system(command.c_str());
  fs::remove(path);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The MSF stream directory of a PDB's bytes, enough to change a word of a stream in place.
struct StreamBytes {
  std::vector<uint8_t>& pdb;
  uint32_t block = zelk::testing::get32(pdb, 0x20);
  // The file offset of byte `at` of the stream.
  size_t offset(uint32_t stream, uint32_t at) const {
    const uint32_t directory = zelk::testing::get32(pdb, zelk::testing::get32(pdb, 0x34) * block);
    auto dir = [&](uint32_t i) { return zelk::testing::get32(pdb, directory * block + 4 * i); };
    uint32_t first = 1 + dir(0);
    for (uint32_t s = 0; s < stream; ++s) first += (dir(1 + s) + block - 1) / block;
    return dir(first + at / block) * block + at % block;
  }
  void add32(uint32_t stream, uint32_t at, uint32_t delta) {
    const size_t o = offset(stream, at);
    zelk::testing::put32(pdb, o, zelk::testing::get32(pdb, o) + delta);
  }
};

// The executable's changes a case asks for: "" none, "no_codeview" a debug directory of size
// 0, "base0" an ImageBase of 0.
void change_program(std::vector<uint8_t>& exe, const std::string& change) {
  const zelk::testing::PeLayout at(exe);
  if (change == "no_codeview") zelk::testing::put32(exe, at.opt + 96 + 6 * 8 + 4, 0);  // the debug entry's size
  if (change == "base0") zelk::testing::put32(exe, at.opt + 28, 0);
}

// A directory holding pdb_c.exe, whose CodeView record names a PDB that is nowhere to be found,
// so that only what lies beside it counts; pdb is put beside it as pdb_c.pdb ("" for none,
// "damaged" for a cut PDB, "info_age" and "dbi_age" for pdb_c's own with the age of that
// stream one more than the executable records, "c13_cut" for pdb_c's own whose first line
// subsection has a length of 0).
std::string program_dir(const std::string& name, const std::string& pdb, const std::string& program = "") {
  const std::string dir = ::testing::TempDir() + "zelk_road_" + std::to_string(getpid()) + "_" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<uint8_t> exe = zelk::testing::read_file(fixture_dir() + "/pdb_c/pdb_c.exe");
  const std::string bytes(exe.begin(), exe.end());
  const size_t record = bytes.find("RSDS");
  if (record != std::string::npos) exe[record + 24] = 'X';  // the recorded path leads nowhere
  change_program(exe, program);
  zelk::testing::write_file(dir + "/pdb_c.exe", exe);
  if (pdb == "info_age" || pdb == "dbi_age") {
    std::vector<uint8_t> bytes = zelk::testing::read_file(fixture_dir() + "/pdb_c/pdb_c.pdb");
    StreamBytes{bytes}.add32(pdb == "info_age" ? 1 : 3, 8, 1);  // the age follows two words in both
    zelk::testing::write_file(dir + "/pdb_c.pdb", bytes);
  } else if (pdb == "c13_cut") {
    std::vector<uint8_t> bytes = zelk::testing::read_file(fixture_dir() + "/pdb_c/pdb_c.pdb");
    StreamBytes s{bytes};
    // The first module record of the DBI stream: its stream, its symbol and C11 bytes; the
    // C13 lines follow them.
    const uint32_t module = zelk::testing::get32(bytes, s.offset(3, 64 + 34)) & 0xFFFF;
    const uint32_t c13 = zelk::testing::get32(bytes, s.offset(3, 64 + 36)) + zelk::testing::get32(bytes, s.offset(3, 64 + 40));
    zelk::testing::put32(bytes, s.offset(module, c13 + 4), 0);  // the first subsection's length
    zelk::testing::write_file(dir + "/pdb_c.pdb", bytes);
  } else if (pdb == "damaged") {
    std::vector<uint8_t> cut = zelk::testing::read_file(fixture_dir() + "/pdb_c/pdb_c.pdb");
    cut.resize(3000);
    zelk::testing::write_file(dir + "/pdb_c.pdb", cut);
  } else if (!pdb.empty()) {
    fs::copy_file(fixture_dir() + "/" + pdb + "/" + pdb + ".pdb", dir + "/pdb_c.pdb");
  }
  return dir;
}

std::string script(const std::string& dir, const std::string& text) {
  std::ofstream(dir + "/answers.script") << text;
  return dir + "/answers.script";
}

struct RoadCase {
  const char* name;
  const char* pdb;                // beside the program: a fixture's PDB, "damaged" or ""
  const char* answers;            // nullptr: the terminal front end (no terminal: defaults)
  std::vector<std::string> args;  // more options
  int status;
  const char* closing;            // part of the closing line
  int refusals;                   // "it is not applied" warnings
  const char* program = "";       // change_program
  const char* refusal = nullptr;  // what the refusal says; nullptr: pdb_c's expectation against sample's PDB
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

constexpr char no_record[] =
    " cannot be shown to belong to the executable (GUID {";  // "..., the executable records no PDB identity)"

class UserRoad : public ::testing::TestWithParam<RoadCase> {};

TEST_P(UserRoad, ExitCodeClosingLineAndCleanOutput) {
  const RoadCase& c = GetParam();
  const std::string dir = program_dir(c.name, c.pdb, c.program);
  std::vector<std::string> args = {"--dump", "json"};
  if (c.answers) args.insert(args.end(), {"--script", script(dir, c.answers)});
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(dir + "/pdb_c.exe");
  const Result r = zelk(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  const std::string closing = last_line(r.err);
  EXPECT_EQ(closing.rfind(std::string(c.status == 0 ? "zelk: " : "zelk: warning: ") + dir + "/pdb_c.exe: ", 0), 0u)
      << closing;
  std::string expected_closing = c.closing;
  const size_t key = expected_closing.find("<key>");
  if (key != std::string::npos) expected_closing.replace(key, 5, build_id("pdb_c").store_key);
  EXPECT_TRUE(contains(closing, expected_closing)) << closing;
  size_t refusals = 0;
  for (size_t at = r.err.find("it is not applied"); at != std::string::npos; at = r.err.find("it is not applied", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, static_cast<size_t>(c.refusals)) << r.err;
  if (c.refusal) {
    EXPECT_TRUE(contains(r.err, dir + "/pdb_c.pdb" + c.refusal)) << r.err;
  }
  // The warning names both builds: the PDB's (the sample's) and the one the program expects.
  if (c.refusals && !c.refusal) {
    EXPECT_TRUE(contains(r.err, "pdb_c.pdb was built for another executable (" + build_id("sample").text +
                                    ", the executable expects " + build_id("pdb_c").text + ")"))
        << r.err;
  }
  // Standard output is the dump alone, whatever happened to the import.
  EXPECT_EQ(r.out.rfind("{\n  \"format\": 2,", 0), 0u) << r.out.substr(0, 200);
  EXPECT_FALSE(contains(r.out, "[PDB]"));
  EXPECT_TRUE(valid_json(r.out));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Zelk, UserRoad,
    ::testing::Values(
        RoadCase{"own_pdb", "pdb_c", "", {}, 0, "imported through DIA from ", 0},
        RoadCase{"mismatch_yes", "sample", "yes\n", {}, 0, "imported through DIA from ", 0},
        RoadCase{"mismatch_no", "sample", "no\n", {}, 3, "not imported: DIA: ", 1},
        RoadCase{"mismatch_unasked_terminal", "sample", nullptr, {}, 3, "was built for another executable", 1},
        RoadCase{"mismatch_unasked_automatic", "sample", "yes\nyes\nyes\n", {"--run", "1"}, 3, "not imported: ", 1},
        RoadCase{"mismatch_dbghelp_yes", "sample", "yes\n", {"--no-dia"}, 0, "imported through DbgHelp from ", 0},
        RoadCase{"mismatch_dbghelp_no", "sample", "no\n", {"--no-dia"}, 3, "DbgHelp: ", 1},
        RoadCase{"no_pdb", "", "", {}, 3, "pdb_c.pdb <key> not found in ", 0},
        RoadCase{"damaged_pdb", "damaged", "", {}, 3, "pdb_c.pdb: The PDB file is corrupt", 0},
        // Read to its end, a damaged PDB still leaves part out: not the exit of a whole import.
        RoadCase{"damaged_in_part", "c13_cut", "", {}, 4, "debug information imported in part through DIA from ", 0},
        RoadCase{"damaged_in_part_dbghelp", "c13_cut", "", {"--no-dia"}, 4,
                 "debug information imported in part through DbgHelp from ", 0},
        RoadCase{"no_engine", "pdb_c", "", {"--no-dia", "--no-dbghelp", "--no-imagehlp"}, 3,
                 "neither DbgHelp.dll nor ImageHlp.dll can be loaded", 0},
        RoadCase{"bad_run_value", "pdb_c", "", {"--run=7"}, 3, "run parameter 7 is not supported", 0},
        RoadCase{"chosen_pdb_missing", "", "file /nonexistent/chosen.pdb\n", {}, 3,
                 "the file chosen does not exist: /nonexistent/chosen.pdb", 0},
        RoadCase{"declined", "pdb_c", "no\nno\n", {"--run", "1"}, 3, "was not answered yes", 0},
        // Nothing to compare: the PDB cannot be shown to belong, and is asked about or refused.
        RoadCase{"no_codeview_no", "pdb_c", "no\n", {}, 3, "not imported: ", 1, "no_codeview", no_record},
        RoadCase{"no_codeview_unasked", "pdb_c", "", {}, 3, "not imported: ", 1, "no_codeview", no_record},
        RoadCase{"no_codeview_yes", "pdb_c", "yes\n", {}, 0, "imported through DIA from ", 0, "no_codeview"},
        RoadCase{"no_codeview_automatic", "pdb_c", "yes\nyes\nyes\n", {"--run", "1"}, 3, "not imported: ", 1,
                 "no_codeview", no_record},
        // One identity for both roads (the DBI stream's age, the one executables record), and
        // one decision per PDB: the DbgHelp fallback does not apply what DIA refused.
        RoadCase{"info_age_apart", "info_age", "", {}, 0, "imported through DIA from ", 0},
        RoadCase{"dbi_age_apart", "dbi_age", "", {}, 3, "not imported: ", 1, "", " was built for another executable"},
        RoadCase{"dbi_age_apart_dbghelp", "dbi_age", "", {"--no-dia"}, 3, "not imported: ", 1, "",
                 " was built for another executable"},
        // No image base: every address would be a guess, and nothing is written.
        RoadCase{"image_base_0", "pdb_c", "", {}, 3, "not imported: DIA: the database holds no image base", 0,
                 "base0"}),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

// ---- Output files ---------------------------------------------------------------------------

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ZelkOutput, WrittenWholeOrNotAtAll) {
  const std::string dir = program_dir("output", "pdb_c");
  const std::string exe = dir + "/pdb_c.exe", out = dir + "/dump.json";
  const std::vector<uint8_t> program = zelk::testing::read_file(exe);

  Result r = zelk({"--dump=json", "-o", out, exe});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(valid_json(slurp(out)));
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"dump.json", "pdb_c.exe", "pdb_c.pdb"}));

  // The input is never the output, under its own name or another.
  r = zelk({"-o", exe, exe});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "zelk: error: " + exe + ": is the input file")) << r.err;
  fs::create_symlink(exe, dir + "/link.exe");
  r = zelk({"-o", dir + "/link.exe", exe});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(zelk::testing::read_file(exe), program);
  fs::remove(dir + "/link.exe");

  // Interrupted (Ctrl-C once, or twice) or failed: no file of that name, no leftovers.
  fs::remove(out);
  for (const char* times : {"1", "2"}) {
    r = zelk({"--plugin", ZELK_TEST_PLUGIN, "-Ointerrupt:" + std::string(times), "-o", out, exe});
    EXPECT_EQ(r.status, 130) << times << "\n" << r.err;
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"pdb_c.exe", "pdb_c.pdb"})) << times;
  }
  r = zelk({"-o", out, dir + "/missing.exe"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"pdb_c.exe", "pdb_c.pdb"}));

  // "-o -" is standard output.
  r = zelk({"--dump", "text", "-o", "-", exe});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("[database]\n", 0), 0u);
  fs::remove_all(dir);
}

// Where the dump goes is judged before the import: a file the run reads is never destroyed,
// and an output that cannot be made is said before minutes of import, not after.
TEST(ZelkOutput, RefusedBeforeTheImport) {
  const std::string dir = program_dir("refused_output", "pdb_c");
  const std::string exe = dir + "/pdb_c.exe", pdb = dir + "/pdb_c.pdb";
  const std::vector<uint8_t> pdb_bytes = zelk::testing::read_file(pdb);
  const std::string answers = script(dir, "# none\n");
  struct Case { std::string out, says; };
  for (const Case& c : {Case{pdb, "holds a PDB; it is not overwritten with the dump"},
                        {answers, "is a file the run reads; it is not overwritten with the dump"},
                        {dir, "is a directory"},
                        {dir + "/missing/dump.json", "cannot be written: the directory " + dir + "/missing cannot be used"},
                        {exe + "/dump.json", "cannot be written: " + exe + " is not a directory"}}) {
    const Result r = zelk({"--script", answers, "--dump", "json", "-o", c.out, exe});
    EXPECT_EQ(r.status, 2) << c.out << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, "zelk: error: " + c.out + ": " + c.says)) << r.err;
    EXPECT_FALSE(contains(r.err, "[PDB]")) << "nothing was imported first: " << r.err;
  }
  EXPECT_EQ(zelk::testing::read_file(pdb), pdb_bytes);
  EXPECT_EQ(slurp(answers), "# none\n");
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"answers.script", "pdb_c.exe", "pdb_c.pdb"}));
  fs::remove_all(dir);
}

// A file where the run looks for the PDB is never the dump's, whatever it holds: no PDB
// signature to know it by (a damaged first byte, an empty file), or no file yet.
TEST(ZelkOutput, RefusedWhereThePdbIsLookedFor) {
  const std::string dir = program_dir("pdb_places", "");
  std::vector<uint8_t> damaged = zelk::testing::read_file(fixture_dir() + "/pdb_c/pdb_c.pdb");
  damaged[0] ^= 0xFF;
  // A copy whose CodeView record gives a path of its own, beside the others.
  std::vector<uint8_t> recording = zelk::testing::read_file(dir + "/pdb_c.exe");
  const std::string recorded = dir + "/rec/other.pdb";
  const size_t record = std::string(recording.begin(), recording.end()).find("RSDS");
  ASSERT_NE(record, std::string::npos);
  ASSERT_LT(record + 24 + recorded.size(), recording.size());
  ASSERT_GE(std::find(recording.begin() + record + 24, recording.end(), 0) - (recording.begin() + record + 24),
            static_cast<long>(recorded.size()))
      << "the fixture's recorded path is shorter than " << recorded;
  std::fill(recording.begin() + record + 24,
            std::find(recording.begin() + record + 24, recording.end(), 0), 0);
  std::copy(recorded.begin(), recorded.end(), recording.begin() + record + 24);
  zelk::testing::write_file(dir + "/recording.exe", recording);
  fs::create_directories(dir + "/rec");
  fs::copy_file(dir + "/pdb_c.exe", dir + "/myprog.exe");
  struct Case {
    std::string what, exe, out;
    const std::vector<uint8_t>* holds;  // nullptr: no file there
  };
  const std::vector<uint8_t> empty;
  const Case cases[] = {
      {"the own name, damaged", "pdb_c.exe", dir + "/pdb_c.pdb", &damaged},
      {"the own name, empty", "pdb_c.exe", dir + "/pdb_c.pdb", &empty},
      {"the own name, missing", "pdb_c.exe", dir + "/./pdb_c.pdb", nullptr},
      {"the recorded name beside a renamed executable", "myprog.exe", dir + "/pdb_c.pdb", &damaged},
      {"the recorded path", "recording.exe", recorded, &empty},
      {"the recorded path, missing", "recording.exe", recorded, nullptr},
  };
  for (const Case& c : cases) {
    const std::string target = c.out;
    fs::remove(target);
    if (c.holds) zelk::testing::write_file(target, *c.holds);
    for (const char* road : {"--run=0", "--no-dia"}) {
      const Result r = zelk({"--dump", "json", road, "-o", target, dir + "/" + c.exe});
      EXPECT_EQ(r.status, 2) << c.what << " " << road << "\n" << r.err;
      EXPECT_TRUE(contains(r.err, "zelk: error: " + target + ": is where the run looks for the PDB")) << c.what << r.err;
      EXPECT_FALSE(contains(r.err, "[PDB]")) << "nothing was imported first: " << r.err;
      if (c.holds) EXPECT_EQ(zelk::testing::read_file(target), *c.holds) << c.what;
      else EXPECT_FALSE(fs::exists(target)) << c.what;
    }
    fs::remove(target);
  }
  // Another name beside the executable is free.
  const Result r = zelk({"--dump", "json", "-o", dir + "/dump.json", dir + "/pdb_c.exe"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(valid_json(slurp(dir + "/dump.json")));
  fs::remove_all(dir);
}

// A file name may hold any byte: the path reaches the engines as it is, and the PDB beside
// the executable is found by each road the way that road looks (DIA by the input's own name,
// DbgHelp by the name the executable records). Shown on the terminal, its bytes that are no
// UTF-8 are escaped.
TEST(ZelkPaths, BytesThatAreNoUtf8PassThrough) {
  const std::string parent = program_dir("odd_path", "pdb_c");
  const std::string dir = parent + "/na\xffme\xe9";
  fs::create_directories(dir);
  const std::string renamed = dir + "/re\xfenamed";
  const std::string shown_dir = parent + "/na\\xffme\\xe9";
  fs::copy_file(fs::path(dir).parent_path() / "pdb_c.exe", renamed + ".exe");
  fs::copy_file(fs::path(dir).parent_path() / "pdb_c.pdb", renamed + ".pdb");
  Result r = zelk({"--dump", "none", renamed + ".exe"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(last_line(r.err), "imported through DIA from " + shown_dir + "/re\\xfenamed.pdb")) << r.err;
  fs::rename(renamed + ".pdb", dir + "/pdb_c.pdb");
  r = zelk({"--no-dia", "--dump", "none", renamed + ".exe"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(last_line(r.err), "imported through DbgHelp from " + shown_dir + "/pdb_c.pdb")) << r.err;
  fs::remove_all(fs::path(dir).parent_path());
}

// A SIGTERM or SIGHUP while the dump is written (a kill, a closed terminal) leaves no temporary
// file behind, and zelk ends by that signal. The signal is sent once the temporary file is
// seen; a run whose dump was written before it could be seen is made again.
TEST(ZelkOutput, TerminationWhileWritingLeavesNoPartialFile) {
  const std::string dir = ::testing::TempDir() + "zelk_road_" + std::to_string(getpid()) + "_terminated";
  const std::string program = fixture_dir() + "/msvc/WriteZipToSetup.exe";
  for (int signal_number : {SIGTERM, SIGHUP}) {
    bool sent = false;
    for (int attempt = 0; attempt < 5 && !sent; ++attempt) {
      fs::remove_all(dir);
      fs::create_directories(dir);
      const pid_t pid = fork();
      if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        execl(ZELK_BIN, ZELK_BIN, "--run", "0", "--dump", "json", "-o", (dir + "/dump.json").c_str(), program.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        const bool writing = std::any_of(fs::directory_iterator(dir), fs::directory_iterator(), [](const auto& e) {
          return e.path().filename().string().rfind("dump.json.partial-", 0) == 0;
        });
        if (writing && !sent) {
          kill(pid, signal_number);
          sent = true;
        }
      }
      if (!sent) continue;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number << " " << status;
      EXPECT_EQ(files_in(dir), std::vector<std::string>{}) << signal_number;
    }
    EXPECT_TRUE(sent) << "the dump was never seen being written";
  }
  fs::remove_all(dir);
}

TEST(ZelkOutput, FirstCtrlCCancelsAndWritesNoDump) {
  const Result r = zelk({"--plugin", ZELK_TEST_PLUGIN, "-Ointerrupt:1", zelk::testing::sample_exe()});
  EXPECT_EQ(r.status, 130);
  EXPECT_TRUE(contains(r.err, "test plug-in: cancel query answers 1")) << r.err;
  EXPECT_TRUE(contains(r.err, "test plug-in: unloaded")) << "the plug-in still ends as usual";
  EXPECT_TRUE(contains(last_line(r.err), ": interrupted; no dump was written")) << r.err;
  EXPECT_TRUE(r.out.empty());
}

// What a plug-in reports of its run decides the exit code.
TEST(ZelkOutput, ExitCodeFollowsTheRunReport) {
  // Done, nothing done, ended early, cancelled (host_run_status_t).
  for (auto [status, code] : {std::pair{0, 0}, {1, 3}, {2, 4}, {3, 3}}) {
    const Result r = zelk({"--plugin", ZELK_TEST_PLUGIN, "--dump", "none", "-Oreport:" + std::to_string(status),
                           zelk::testing::sample_exe()});
    EXPECT_EQ(r.status, code) << status;
    EXPECT_TRUE(contains(last_line(r.err), "what the test plug-in did")) << r.err;
  }
}

TEST(ZelkOutput, VersionAndValueForms) {
  Result r = zelk({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("zelk ", 0), 0u) << r.out;
  r = zelk({"--no-dia=1", zelk::testing::sample_exe()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "zelk: error: --no-dia takes no value")) << r.err;
  r = zelk({"--plugin=" + std::string(ZELK_TEST_PLUGIN), "--run=2", "--dump=none", zelk::testing::sample_exe()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "test plug-in: run 2")) << r.err;
}

}  // namespace
