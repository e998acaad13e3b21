// What the DbgHelp loader tests share: fixture paths, a fresh database with the plug-in
// loaded and the scriptable DbgHelp installed, and reading the database back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_dbghelp.h"
#include "loader_support.h"

namespace dbghelp_loaders_test {

// Fixture paths, files, temporary directories and the zelk command, as the DIA loader
// tests have them.
using namespace dia_loaders_test;

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A fresh directory named after the running test.
std::string test_dir();

// The database as the text dump, and its extra lines shown before ea.
std::string dump_text();
std::vector<std::string> lines_above(uint32_t ea);

// A new database, the plug-in loaded, the fake DbgHelp installed as configured by the test.
class DbgHelpTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  void load(const std::string& exe);
  // The calls of the fake whose names are among the given ones.
  std::vector<std::string> calls_of(std::initializer_list<const char*> names) const;
  // What every way out of a load must leave behind.
  void expect_clean() const;
};

} // namespace dbghelp_loaders_test
