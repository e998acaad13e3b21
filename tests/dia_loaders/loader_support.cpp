/*
 * Runs the zelk executable as a child process for the tests and handles their files and
 * directories. The child's output goes to two files, not pipes, so output of any length cannot
 * block it while the parent waits. They are read after the child has ended and then removed.
 */
#include "loader_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dia_loaders_test {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string temp_dir(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "dia_loaders_" + std::to_string(getpid()) + "_" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

zelk_result run_zelk(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  static int serial = 0;
  const std::string base = ::testing::TempDir() + "dia_loaders_zelk_" + std::to_string(getpid()) + "_" +
                           std::to_string(++serial);
  const std::string out = base + ".out", err = base + ".err";
  std::vector<std::string> argv_text = {ZELK_BIN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // Cleared before the given settings are applied, so a value inherited from the shell cannot
    // leak in but a test can still set its own.
    unsetenv("ZELK_SOURCE_ROOT");
    for (const std::string& setting : env) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. It ends the child, which would otherwise go on running the
    // parent's tests.
    _exit(127);
  }
  zelk_result r;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus its number, for example 139 for signal 11.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out);
  r.err = read_file(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

} // namespace dia_loaders_test
