// The roads of the two DIA loaders, in-process against the real engine: result codes, the
// exact messages and the clean-up every exit must leave (no wait box, no session, COM
// uninitialised, guard sets empty).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dia/state/loader_state.h"
#include "dia/loaders.h"
#include "loader_support.h"
#include "plugin/entry/library_lifecycle.h"
#include "plugin/glue/wait_box.h"
#include "win32/com.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace {

using namespace dia_loaders_test;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets a reset UI script, an empty database and a loaded plug-in. The tests then queue
// UI answers, load an executable, call a loader and compare its result code with what the UI
// script recorded.
class LoaderRoads : public ::testing::Test {
protected:
  void SetUp() override {
    zelk::ui::reset();
    zelk::new_database();
    plugin_library_load(nullptr);
  }
  // The disabled COM class and the processor id are process-wide, so a test that changes them
  // would spoil the next one. They are restored here and not in the tests because TearDown also
  // runs after a failed ASSERT.
  void TearDown() override {
    plugin_library_unload(nullptr);
    GUID clsid{};
    win32::guid_from_string("{e60afbee-502d-46ae-858f-8272a09bd707}", &clsid);
    com_set_class_disabled(clsid, false);
    host_processor.id = 0;
  }

  // ASSERT_TRUE needs a function returning void and leaves only this helper, not the test that
  // called it.
  void load(const std::string& exe) {
    zelk::LoadResult r = zelk::load_pe_file(exe);
    ASSERT_TRUE(r) << r.error;
  }

  // What every exit after COM's set-up leaves behind.
  void expect_clean() {
    // The depth counter and the UI's own list of boxes are checked separately: a counter back at
    // zero does not prove that the box itself was closed.
    EXPECT_EQ(wait_box_depth, 0u);
    EXPECT_TRUE(zelk::ui::wait_boxes().empty());
    EXPECT_EQ(dia_session, nullptr);
    EXPECT_TRUE(type_import_guard.empty() && type_name_guard.empty() && udt_build_guard.empty());
    // COM is back to uninitialised: a new first call answers S_OK.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // Balances the CoInitialize just above. Without it the next expect_clean in the same test
    // would get S_FALSE and fail.
    CoUninitialize();
  }

  std::vector<std::string> questions() { return zelk::ui::texts_of(HOST_UI_ASK_YES_NO); }
  std::vector<zelk::ui::request> dialogs() { return zelk::ui::requests_of(HOST_UI_ASK_FILE); }
};

// Only the switch-off is here. TearDown switches the class on again by the same GUID, so the two
// strings must stay equal.
void disable_dia() {
  GUID clsid{};
  win32::guid_from_string("{e60afbee-502d-46ae-858f-8272a09bd707}", &clsid);
  com_set_class_disabled(clsid, true);
}

TEST_F(LoaderRoads, FullImportEndsWithZeroAndEveryPassLine) {
  load(fixture_exe("pdb_c"));
  EXPECT_EQ(DIA::LoadOwn(false), 0);
  expect_clean();
  const std::string& log = zelk::ui::message_log();
  // The lines are looked for as fragments and in no particular order. Where a line carries a count
  // the fragment stops before it, so a changed fixture does not break the test.
  for (const char* line :
       {"[PDB] MS Debug Information Accessor is ready\n", "[PDB] Scanning all tables...done\n",
        "[PDB] Creating static symbols...done\n", "[PDB] Total ", "[PDB] Loading function frames...done\n",
        "[PDB] Applying static names...\n", "[PDB] Attaching source lines...done: total "})
    EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
  EXPECT_TRUE(contains(log, " global names set\n")) << log;
  EXPECT_TRUE(zelk::ui::warnings().empty());
  EXPECT_EQ(zelk::ui::requests_of(HOST_UI_SIGNAL_COMPLETION).size(), 1u);
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(LoaderRoads, DataSourceMissing) {
  load(fixture_exe("sample"));
  disable_dia();
  EXPECT_EQ(DIA::LoadOwn(false), -6);
  ASSERT_EQ(zelk::ui::warnings().size(), 1u);
  EXPECT_TRUE(contains(zelk::ui::warnings()[0], "IDiaDataSource::CoCreateInstance error ")) << zelk::ui::warnings()[0];
  expect_clean();
  // The warning of the first call is still recorded. Without the reset the check for an empty list
  // would fail although the automatic call is silent.
  zelk::ui::reset();
  EXPECT_EQ(DIA::LoadOwn(true), -6);  // automatic mode: no warning
  EXPECT_TRUE(zelk::ui::warnings().empty());
  EXPECT_TRUE(questions().empty());
  zelk::ui::reset();
  EXPECT_EQ(DIA::LoadForeign(), -6);
  ASSERT_EQ(zelk::ui::warnings().size(), 1u);
  EXPECT_TRUE(contains(zelk::ui::warnings()[0], "CoCreateInstance error ")) << zelk::ui::warnings()[0];
  expect_clean();
}

TEST_F(LoaderRoads, AutomaticQuestionDeclined) {
  load(fixture_exe("sample"));
  // Answers are queued before the call that asks. Here 0 means no, and declining gives result 2
  // with nothing written to the message window, so the question comes before any output.
  zelk::ui::answer_yes_no(0);
  EXPECT_EQ(DIA::LoadOwn(true), 2);
  ASSERT_EQ(questions().size(), 1u);
  EXPECT_EQ(questions()[0],
            "AUTOHIDE REGISTRY\nHIDECANCEL\nZelk has determined that the input file was linked with debug "
            "information.\nDo you want to look for the corresponding PDB file at the local symbol store?\n");
  EXPECT_TRUE(dialogs().empty());
  EXPECT_TRUE(zelk::ui::message_log().empty());
  expect_clean();
}

// The executable alone in a directory: its PDB is asked for (interactive), or found by the
// engine through the executable's debug directory (automatic).
class PdbMissing : public LoaderRoads {
protected:
  // The base SetUp has to run first, since it makes the database into which load() puts the copied
  // executable. The directory carries the test's name, which keeps the tests of this class apart.
  void SetUp() override {
    LoaderRoads::SetUp();
    dir = temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    exe = dir + "/sample.exe";
    std::filesystem::copy_file(fixture_exe("sample"), exe);
    load(exe);
  }
  std::string dir, exe;
};

TEST_F(PdbMissing, GivenInTheDialog) {
  // The answers are used in order. The first names a file that does not exist, which brings up the
  // dialog again, and the second names the real PDB and lets the import finish.
  zelk::ui::answer_file(dir + "/nothing_here.pdb");
  zelk::ui::answer_file(fixture_pdb("sample"));
  EXPECT_EQ(DIA::LoadOwn(false), 0);
  const auto asked = dialogs();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].text, "Please specify the PDB file");
  EXPECT_EQ(asked[0].default_path, dir + "/sample.pdb");
  EXPECT_EQ(asked[1].default_path, dir + "/nothing_here.pdb");  // asked again with the path given
  EXPECT_TRUE(contains(zelk::ui::message_log(), "[PDB] Scanning all tables...done\n"));
  expect_clean();
}

TEST_F(PdbMissing, DialogCancelled) {
  zelk::ui::answer_cancel_file();
  EXPECT_EQ(DIA::LoadOwn(false), -5);
  EXPECT_TRUE(zelk::ui::message_log().empty());
  expect_clean();
}

TEST_F(PdbMissing, AutomaticAsksNothingAndFindsItThroughTheExecutable) {
  // Only the yes/no question gets an answer. A file dialog would have none queued, and the check
  // on dialogs() proves that it was never opened.
  zelk::ui::answer_yes_no(1);
  EXPECT_EQ(DIA::LoadOwn(true), 0);
  EXPECT_TRUE(dialogs().empty());
  expect_clean();
}

TEST_F(LoaderRoads, ForeignLoadAsksAlwaysAndStoresTypes) {
  load(fixture_exe("sample"));
  // The PDB belongs to another fixture than the loaded executable, so a foreign load must accept
  // one that does not match.
  zelk::ui::answer_file(fixture_pdb("pdb_cpp"));
  EXPECT_EQ(DIA::LoadForeign(), 0);
  const auto asked = dialogs();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].default_path, fixture_dir() + "/sample/sample.pdb");
  const std::string& log = zelk::ui::message_log();
  EXPECT_TRUE(contains(log, "[PDB] Scanning all tables...done\n")) << log;
  EXPECT_TRUE(contains(log, "[PDB] Total ")) << log;
  // The "Total" line alone would also appear when nothing was stored, so the zero form is ruled
  // out separately.
  EXPECT_FALSE(contains(log, "Total 0 structs, 0 enums")) << log;
  EXPECT_FALSE(contains(log, "static symbols")) << log;
  EXPECT_EQ(zelk::ui::requests_of(HOST_UI_SIGNAL_COMPLETION).size(), 1u);
  expect_clean();
  EXPECT_TRUE(foreign_import);
}

TEST_F(LoaderRoads, ForeignLoadCancelledDialog) {
  load(fixture_exe("sample"));
  zelk::ui::answer_cancel_file();
  EXPECT_EQ(DIA::LoadForeign(), -5);
  expect_clean();
}

// A database of another processor: the architecture question; declined it ends with 1,
// accepted the names are still applied and the missing frames are said plainly.
TEST_F(LoaderRoads, WrongArchitecture) {
  load(fixture_exe("pdb_c"));
  // Changed after the load, so that the executable itself is loaded under the usual processor and
  // only the import sees the mismatch.
  host_processor.id = 1;
  zelk::ui::answer_yes_no(0);
  EXPECT_EQ(DIA::LoadOwn(false), 1);
  ASSERT_EQ(questions().size(), 1u);
  // The question is checked in two parts, before and after the parentheses, which leaves the
  // architecture value between them open.
  EXPECT_TRUE(contains(questions()[0], "PDB architecture(")) << questions()[0];
  EXPECT_TRUE(contains(questions()[0], ") mismatch to Zelkbase processor type, are you sure to import?"));
  expect_clean();

  // The second run uses the same database, so it also shows that a declined import can be started
  // again. The reset drops the first question and its log, and the checks below see the second run
  // only.
  zelk::ui::reset();
  zelk::ui::answer_yes_no(1);
  EXPECT_EQ(DIA::LoadOwn(false), 0);
  const std::string& log = zelk::ui::message_log();
  EXPECT_TRUE(contains(log, "[PDB] Function frames and SP deltas are not applied: the database's processor is not x86\n"))
      << log;
  EXPECT_FALSE(contains(log, "Loading function frames")) << log;
  EXPECT_TRUE(contains(log, " global name")) << log;
  expect_clean();
}

TEST_F(LoaderRoads, NoPeHeaderWritesNothing) {
  load(fixture_exe("sample"));
  node_id_t id = NO_NODE;
  // The name is passed with its length, 11 characters without the terminator. The two assertions
  // below prove that the header was there and is now gone, otherwise the import could fail for
  // another reason.
  host_node_by_name(&id, "$ PE header", 11, 0);
  ASSERT_NE(id, NO_NODE);
  ASSERT_TRUE(host_node_delete_value(id, 0xFFFFFFFEu, 'A'));
  EXPECT_EQ(DIA::LoadOwn(false), 1);
  ASSERT_EQ(zelk::ui::warnings().size(), 1u);
  EXPECT_TRUE(contains(zelk::ui::warnings()[0], "no PE header")) << zelk::ui::warnings()[0];
  EXPECT_FALSE(contains(zelk::ui::message_log(), "Scanning all tables")) << zelk::ui::message_log();
  expect_clean();
}

TEST_F(LoaderRoads, InterruptedWaitForAnalysis) {
  load(fixture_exe("sample"));
  // The request to interrupt is made before the import starts, and the import must end with 2, the
  // same result as a declined question.
  host_interrupt_analysis(1);
  EXPECT_EQ(DIA::LoadOwn(false), 2);
  expect_clean();
}

// Cancel at the first query of each pass: result 1, the pass's line left without its
// ending, and the clean-up done. The query numbers come from a full run's record.
TEST_F(LoaderRoads, CancelDuringEachPass) {
  load(fixture_exe("pdb_c"));
  ASSERT_EQ(DIA::LoadOwn(false), 0);
  // The wait box and the message window can word the same pass differently, as with "Storing types
  // to zelkbase..." and "[PDB] Creating types...". The box text finds the query number and the
  // line finds the place in the log.
  struct pass_t {
    const char* box;
    const char* line;
    unsigned first_query = 0;
  };
  std::vector<pass_t> passes = {{"Scanning all tables...", "[PDB] Scanning all tables..."},
                                {"Storing types to zelkbase...", "[PDB] Creating types..."},
                                {"Creating static symbols...", "[PDB] Creating static symbols..."},
                                {"Importing source lines...", "[PDB] Attaching source lines..."},
                                {"Applying function frames...", "[PDB] Loading function frames..."},
                                {"Applying static names...", "[PDB] Applying static names...\n"}};
  // Counts the cancel queries seen so far in the record. If 12 came before a pass opened its box,
  // the first query of that pass is number 13. Numbers start at 1, so 0 can mean that the pass was
  // not seen, and only the first box of a pass counts.
  unsigned queries = 0;
  for (const zelk::ui::request& r : zelk::ui::requests()) {
    if (r.code == HOST_UI_USER_CANCELLED) ++queries;
    if (r.code == HOST_UI_MESSAGE_BOX && r.kind == HOST_BOX_SHOW_WAIT)
      for (pass_t& p : passes)
        if (r.text == p.box && !p.first_query) p.first_query = queries + 1;
  }
  for (const pass_t& p : passes) {
    SCOPED_TRACE(p.box);
    if (!p.first_query) {
      ADD_FAILURE() << "pass not seen";
      continue;
    }
    // The query numbers hold only for a run that starts like the recorded one, so every round
    // begins with a reset UI, a new database and the same executable.
    zelk::ui::reset();
    zelk::new_database();
    load(fixture_exe("pdb_c"));
    zelk::ui::cancel_at(p.first_query);
    EXPECT_EQ(DIA::LoadOwn(false), 1);
    const std::string& log = zelk::ui::message_log();
    const std::size_t at = log.rfind(p.line);
    ASSERT_NE(at, std::string::npos) << log;
    // What follows the pass's heading must hold no "done", neither its own nor that of a later
    // pass. This shows that the import stopped there.
    const std::string rest = log.substr(at + std::string(p.line).size());
    EXPECT_EQ(rest.find("done"), std::string::npos) << rest;
    EXPECT_TRUE(zelk::ui::requests_of(HOST_UI_SIGNAL_COMPLETION).empty());
    expect_clean();
  }
}

} // namespace
