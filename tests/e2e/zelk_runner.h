// Running the zelk command as a user does: stdin empty (no terminal, so every question takes
// its default), stdout and stderr captured.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace zelk_e2e {

// Where the fixture programs are linked.
constexpr uint32_t kImageBase = 0x400000;

struct Result {
  int status = -1;  // exit code; 128 + signal when killed
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A compiled fixture's file, under ZELK_FIXTURES (the build's fixtures folder).
inline std::string fixture(const std::string& path) {
  const char* dir = std::getenv("ZELK_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + path;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline Result zelk(std::vector<std::string> args) {
  static int serial = 0;
  std::string base = ::testing::TempDir() + "zelk_e2e_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
  std::string out = base + ".out", err = base + ".err";
  args.insert(args.begin(), ZELK_BIN);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(out);
  r.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// What a shared import's answer is made of: the command's words and, for zelk, the plug-in and
// engines beside it and every file the words name, each by size and time of change. Another build
// of any of them is another answer.
inline std::string import_stamp(const std::vector<std::string>& args) {
  std::string stamp;
  auto add_file = [&](const std::filesystem::path& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    stamp += p.string() + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + "\n";
  };
  add_file(ZELK_BIN);
  std::error_code ec;
  const std::filesystem::path libs = std::filesystem::path(ZELK_BIN).parent_path().parent_path() / "lib";
  std::vector<std::filesystem::path> beside;
  for (const auto& entry : std::filesystem::directory_iterator(libs, ec)) beside.push_back(entry.path());
  std::sort(beside.begin(), beside.end());
  for (const auto& p : beside) add_file(p);
  for (const std::string& a : args) {
    stamp += "arg " + a + "\n";
    add_file(a);
    if (a.size() > 4 && a.compare(a.size() - 4, 4, ".exe") == 0) add_file(a.substr(0, a.size() - 4) + ".pdb");
  }
  return stamp;
}

// A whole import that many test processes read (ctest runs every test in a process of its own):
// the first process to ask runs zelk in the build's cache folder (ZELK_DUMP_CACHE overrides it,
// empty for none) and keeps its answer there, the others wait on its lock and read the same
// answer. `args` are zelk's words without -o, the input last; the dump comes back in `json`.
struct SharedImport {
  Result run;
  std::string json;
};

inline SharedImport shared_import(const std::vector<std::string>& args) {
  const char* cache = std::getenv("ZELK_DUMP_CACHE");
#ifdef ZELK_DUMP_CACHE_DIR
  if (!cache) cache = ZELK_DUMP_CACHE_DIR;
#endif
  auto run_into = [&](const std::string& json) {
    std::vector<std::string> with_output = args;
    with_output.insert(with_output.end() - 1, {"-o", json});
    SharedImport s{zelk(with_output), slurp(json)};
    return s;
  };
  if (!cache || !*cache) {
    const std::string json = ::testing::TempDir() + "shared_import_" + std::to_string(getpid()) + ".json";
    SharedImport s = run_into(json);
    std::filesystem::remove(json);
    return s;
  }
  std::filesystem::create_directories(cache);
  const std::string stamp = import_stamp(args);
  const std::string base = std::string(cache) + "/" + std::to_string(std::hash<std::string>{}(stamp));
  const int lock = open((base + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    return run_into(base + "." + std::to_string(getpid()) + ".json");
  }
  SharedImport s;
  if (slurp(base + ".stamp") == stamp) {
    std::istringstream(slurp(base + ".status")) >> s.run.status;
    s.run.out = slurp(base + ".out");
    s.run.err = slurp(base + ".err");
    s.json = slurp(base + ".json");
  } else {
    std::filesystem::remove(base + ".stamp");
    s = run_into(base + ".json");
    std::ofstream(base + ".status") << s.run.status;
    std::ofstream(base + ".out", std::ios::binary) << s.run.out;
    std::ofstream(base + ".err", std::ios::binary) << s.run.err;
    // the stamp last: an answer cut short by a killed process is never taken for whole
    std::ofstream(base + ".stamp", std::ios::binary) << stamp;
  }
  flock(lock, LOCK_UN);
  close(lock);
  return s;
}

}  // namespace zelk_e2e
