/*
 * Gives a DbgHelp loader test a new database with the plug-in loaded, and reads results back by
 * filtering the text dump or the fake's call log. SetUp leaves the fake uninstalled, so a test
 * fills its configuration first and installs it afterwards. TearDown unloads DbgHelp, then removes
 * the fake, then unloads the plug-in.
 */
#include "loader_test_support.h"

#include <cstdio>
#include <sstream>

#include "dbghelp/binding.h"
#include "dia/state/loader_state.h"
#include "plugin/entry/library_lifecycle.h"
#include "plugin/glue/wait_box.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace dbghelp_loaders_test {

std::string test_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("dbghelp_") + info->test_suite_name() + "_" + info->name();
  // Parameterized tests have slashes in their names, which would otherwise read as nested
  // directories.
  for (char& c : name)
    if (c == '/') c = '_';
  return temp_dir(name);
}

std::string dump_text() {
  std::ostringstream out;
  zelk::dump_database(out, zelk::DumpFormat::text);
  return out.str();
}

std::vector<std::string> lines_above(uint32_t ea) {
  char head[32];
  std::snprintf(head, sizeof head, "  %08X  above:      ", ea);
  std::vector<std::string> lines;
  std::istringstream in(dump_text());
  for (std::string line; std::getline(in, line);)
    if (line.rfind(head, 0) == 0) lines.push_back(line.substr(std::string(head).size()));
  return lines;
}

void DbgHelpTest::SetUp() {
  zelk::ui::reset();
  zelk::new_database();
  plugin_library_load(nullptr);
  fake::uninstall();
  zelk::ui::reset();  // what the plug-in asked at load is not the test's
}

void DbgHelpTest::TearDown() {
  ImageHlp::UnloadDbgHelp();
  fake::uninstall();
  plugin_library_unload(nullptr);
  // The environment outlives a test, so a root set by one would reach the next.
  unsetenv("ZELK_SOURCE_ROOT");
}

void DbgHelpTest::load(const std::string& exe) {
  zelk::LoadResult r = zelk::load_pe_file(exe);
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_TRUE(r) << r.error;
}

std::vector<std::string> DbgHelpTest::calls_of(std::initializer_list<const char*> names) const {
  std::vector<std::string> kept;
  // The parenthesis closes the name, so SymSetContext cannot match a longer name beginning with
  // it.
  for (const std::string& call : fake::calls)
    for (const char* name : names)
      if (call.rfind(std::string(name) + "(", 0) == 0) kept.push_back(call);
  return kept;
}

void DbgHelpTest::expect_clean() const {
  EXPECT_EQ(ImageHlp::dbghelp_module, nullptr);
  EXPECT_EQ(ImageHlp::imagehlp_module, nullptr);
  EXPECT_EQ(wait_box_depth, 0u);
  EXPECT_TRUE(zelk::ui::wait_boxes().empty());
  EXPECT_TRUE(type_import_guard.empty() && type_name_guard.empty() && udt_build_guard.empty());
}

} // namespace dbghelp_loaders_test
