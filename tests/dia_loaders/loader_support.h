// What the DIA loader tests share: fixture paths, a fresh database with the plug-in loaded,
// running the zelk command, and reading files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace dia_loaders_test {

inline std::string fixture_dir() {
  const char* dir = std::getenv("ZELK_FIXTURES");
  return dir ? dir : "fixtures";
}
inline std::string fixture_exe(const std::string& name) { return fixture_dir() + "/" + name + "/" + name + ".exe"; }
inline std::string fixture_pdb(const std::string& name) { return fixture_dir() + "/" + name + "/" + name + ".pdb"; }

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
// A fresh directory under the test's temporary directory.
std::string temp_dir(const std::string& name);

struct zelk_result {
  int status = -1;
  std::string out, err;
};
// Runs the zelk command with the arguments, the environment given added ("NAME=VALUE").
zelk_result run_zelk(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

} // namespace dia_loaders_test
