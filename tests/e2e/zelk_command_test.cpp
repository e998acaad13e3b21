// The zelk command end to end: options, exit codes, errors on broken files, the plug-in's
// life (init, run, unload) and the dump.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../fixtures/broken/broken_pe.h"
#include "zelk_runner.h"

namespace {

using zelk_e2e::contains;
using zelk_e2e::Result;
using zelk_e2e::slurp;
using zelk_e2e::zelk;
using zelk::testing::sample_exe;

std::string empty_script() {
  std::string path = ::testing::TempDir() + "zelk_e2e_empty.script";
  std::ofstream(path) << "# no answers\n";
  return path;
}

// Runs the sample with the test plug-in and the scripted UI, plus the given options.
Result sample_with_test_plugin(std::vector<std::string> extra) {
  std::vector<std::string> args = {"--plugin", ZELK_TEST_PLUGIN, "--script", empty_script()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(sample_exe());
  return zelk(args);
}

TEST(ZelkCommand, HelpExplainsEveryOption) {
  Result r = zelk({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* o : {"FILE", "--plugin PATH", "build/lib/pdb.so", "--no-plugin", "--run N", "--option NAME=VALUE",
                        "-ONAME:VALUE", "pdb=off", "--script FILE", "--no-dia", "--no-dbghelp", "--no-imagehlp",
                        "--dump text|json|none", "-o FILE", "--help", "Exit codes", "1 usage", "2 input"})
    EXPECT_TRUE(contains(r.out, o)) << o;
  EXPECT_EQ(zelk({"-h"}).out, r.out);
}

TEST(ZelkCommand, UsageErrorsExitWithOne) {
  struct Case { std::vector<std::string> args; const char* says; };
  std::string f = sample_exe();
  for (const Case& c : {Case{{}, "no input file"},
                        {{"--bogus", f}, "unknown option --bogus"},
                        {{"--dump", "xml", f}, "--dump takes text, json or none"},
                        {{"--run", "two", f}, "--run needs a number"},
                        {{f, "--run"}, "--run needs a value"},
                        {{f, f}, "more than one input file"},
                        {{"--option", "pdb", f}, "expected NAME=VALUE"}}) {
    Result r = zelk(c.args);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(contains(r.err, "zelk --help")) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(ZelkCommand, BadInputFilesExitWithTwoNamingFileAndFault) {
  auto good = zelk::testing::read_file(sample_exe());
  ASSERT_FALSE(good.empty()) << sample_exe();
  std::string dir = ::testing::TempDir();
  std::string missing = dir + "zelk_e2e_missing.exe";
  Result r = zelk({missing});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, missing + ": no such file")) << r.err;
  for (const auto& c : zelk::testing::broken_pe_cases(good)) {
    std::string path = dir + "zelk_e2e_" + c.name + ".exe";
    zelk::testing::write_file(path, c.bytes);
    r = zelk({"--plugin", ZELK_TEST_PLUGIN, path});
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "zelk: error: " + path + ": ")) << c.name << ": " << r.err;
    EXPECT_TRUE(contains(r.err, c.fault)) << c.name << ": " << r.err;
    EXPECT_FALSE(contains(r.err, "test plug-in")) << "no plug-in for a file that did not load";
    std::filesystem::remove(path);
  }
}

TEST(ZelkCommand, RunsThePluginThenUnloadsItThenDumps) {
  Result r = sample_with_test_plugin({});
  ASSERT_EQ(r.status, 0) << r.err;
  // The message window is on standard error, the dump alone on standard output.
  size_t init = r.err.find("test plug-in: init, pdb=(none)");
  size_t run = r.err.find("test plug-in: run 0");
  size_t unload = r.err.find("test plug-in: unloaded");
  ASSERT_NE(init, std::string::npos) << r.err;
  ASSERT_NE(run, std::string::npos) << r.err;
  ASSERT_NE(unload, std::string::npos) << r.err;
  EXPECT_EQ(r.out.rfind("[database]", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("[segments]"), std::string::npos) << r.out;
  EXPECT_LT(init, run);
  EXPECT_LT(run, unload);
  for (const char* s : {"test plug-in: DIA available", "DbgHelp.dll available", "ImageHlp.dll available",
                        "test plug-in: start is a function"})
    EXPECT_TRUE(contains(r.err, s)) << s;
  EXPECT_TRUE(contains(r.out, "comment:    test plug-in run 0"));

  // The dump of the sample: segments with the external definitions and their names, the
  // PE header node with the image base, the input path.
  for (const char* s : {".text", "extern", "type 1 (external definitions)", "ext_add", "__imp_ext_add",
                        "\"$ PE header\"", "['A' FFFFFFFE]", "= 0x400000"})
    EXPECT_TRUE(contains(r.out, s)) << s;
  EXPECT_TRUE(contains(r.out, "input file:  " + std::filesystem::absolute(sample_exe()).lexically_normal().string()));
}

TEST(ZelkCommand, PassesParameterOptionAndSwitchesEnginesOff) {
  Result r = sample_with_test_plugin({"--run", "2", "--option", "pdb=ON", "--no-dia", "--no-dbghelp", "--no-imagehlp"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* s : {"init, pdb=ON", "run 2", "DIA missing", "DbgHelp.dll missing", "ImageHlp.dll missing"})
    EXPECT_TRUE(contains(r.err, s)) << s << "\n" << r.err;
  r = sample_with_test_plugin({"--run", "-1", "-Opdb:yes", "--no-dbghelp"});
  for (const char* s : {"init, pdb=yes", "run -1", "DIA available", "DbgHelp.dll missing", "ImageHlp.dll available"})
    EXPECT_TRUE(contains(r.err, s)) << s << "\n" << r.err;
}

TEST(ZelkCommand, InitDecliningSkipsRun) {
  Result r = sample_with_test_plugin({"--option", "pdb=Off"});
  EXPECT_EQ(r.status, 3);  // the database was made, and nothing imported into it
  EXPECT_TRUE(contains(r.err, "init, pdb=Off"));
  EXPECT_FALSE(contains(r.err, "test plug-in: run"));
  EXPECT_TRUE(contains(r.err, "test plug-in: unloaded"));
  EXPECT_TRUE(contains(r.err, "not imported: the plug-in does not apply to this database (init answered 0)\n")) << r.err;
}

TEST(ZelkCommand, DumpFormatsAndOutputFile) {
  std::string json_path = ::testing::TempDir() + "zelk_e2e_dump.json";
  Result r = sample_with_test_plugin({"--dump", "json", "-o", json_path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "[segments]"));
  std::string json = slurp(json_path);
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.front(), '{');
  for (const char* s : {"\"segments\": [", "\"name\": \"extern\"", "\"type\": 1", "\"name\": \"ext_add\"",
                        "\"name\": \"$ PE header\"", "\"number\": 4194304", "\"input_file\": \""})
    EXPECT_TRUE(contains(json, s)) << s;
  std::filesystem::remove(json_path);

  r = sample_with_test_plugin({"--dump", "none"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(contains(r.out, "[segments]"));

  r = sample_with_test_plugin({"-o", ::testing::TempDir() + "no/such/dir/out.txt"});
  EXPECT_EQ(r.status, 2);
  // Found before the run: the plug-in never ran.
  EXPECT_TRUE(contains(r.err, "cannot be written: the directory " + ::testing::TempDir() + "no/such/dir cannot be used"))
      << r.err;
  EXPECT_FALSE(contains(r.err, "test plug-in: run")) << r.err;

  // A device is written as it is, never replaced by a file of the dump.
  struct DeviceCase {
    const char* path;
    int status;
  };
  for (const DeviceCase& c : {DeviceCase{"/dev/null", 0}, DeviceCase{"/dev/full", 2}}) {
    if (!std::filesystem::is_character_file(c.path)) continue;
    r = sample_with_test_plugin({"--dump", "json", "-o", c.path});
    EXPECT_EQ(r.status, c.status) << c.path << "\n" << r.err;
    EXPECT_TRUE(std::filesystem::is_character_file(c.path)) << c.path;
    // A full disk is said as the system says it, and the closing line says what is missing.
    if (c.status) {
      EXPECT_TRUE(contains(r.err, c.path + std::string(": write error (No space left on device)"))) << r.err;
    }
  }
}

// A fifo takes the dump as it stands: refused before the run when nobody reads it (an open
// for writing would wait for a reader without end), written whole to a reader that is there.
TEST(ZelkCommand, AFifoTakesTheDumpOnlyWithAReader) {
  const std::string fifo = ::testing::TempDir() + "zelk_e2e_output.fifo";
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Result r = sample_with_test_plugin({"--dump", "json", "-o", fifo});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, fifo + ": is a fifo that nobody reads")) << r.err;
  EXPECT_FALSE(contains(r.err, "test plug-in: run")) << "refused before the run";

  // The reader is there before zelk starts; it reads until zelk is done and the fifo is empty.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::atomic<bool> done{false};
  std::string got;
  std::thread drain([&] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(reader, buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (done && n <= 0 && (n == 0 || errno != EINTR)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  r = sample_with_test_plugin({"--dump", "json", "-o", fifo});
  done = true;
  drain.join();
  close(reader);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  const std::string file = ::testing::TempDir() + "zelk_e2e_output.json";
  r = sample_with_test_plugin({"--dump", "json", "-o", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(got, slurp(file)) << "the dump a file gets, whole";
  std::filesystem::remove(fifo);
  std::filesystem::remove(file);
}

TEST(ZelkCommand, PluginsThatCannotBeUsedAreInputErrors) {
  Result r = zelk({"--plugin", ::testing::TempDir() + "zelk_e2e_none.so", sample_exe()});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "cannot load the plug-in")) << r.err;
  r = zelk({"--plugin", ZELK_NO_DESCRIPTOR, sample_exe()});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "exports no PLUGIN")) << r.err;
  r = zelk({"--script", ::testing::TempDir() + "zelk_e2e_none.script", sample_exe()});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "zelk_e2e_none.script")) << r.err;
  // Only a regular file is a script, and one of a bounded size: a directory read as empty, a
  // device that never ends or a fifo without a writer would each answer nothing or hang.
  const std::string big = ::testing::TempDir() + "zelk_e2e_big.script";
  std::ofstream(big) << std::string((1 << 20) + 1, '#');
  const std::string fifo = ::testing::TempDir() + "zelk_e2e_fifo.script";
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct ScriptCase { std::string path; const char* says; };
  for (const ScriptCase& c : {ScriptCase{::testing::TempDir(), "not a regular file"}, {"/dev/zero", "not a regular file"},
                              {fifo, "not a regular file"}, {big, "larger than 1048576 bytes"}}) {
    r = zelk({"--plugin", ZELK_TEST_PLUGIN, "--script", c.path, sample_exe()});
    EXPECT_EQ(r.status, 2) << c.path << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, "cannot read script '" + c.path + "': " + c.says)) << r.err;
    EXPECT_FALSE(contains(r.err, "test plug-in: run")) << "refused before the run";
  }
  std::filesystem::remove(big);
  std::filesystem::remove(fifo);
  r = zelk({"--no-plugin", "--dump", "none", sample_exe()});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
