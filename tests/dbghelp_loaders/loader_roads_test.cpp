// The roads of the two DbgHelp loaders against the scriptable DbgHelp: results, what is asked
// and shown, and the clean-up every exit leaves (module unloaded before the symbol handler is
// cleaned up, wait boxes closed and guard sets emptied before that, libraries freed last).
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "dbghelp/binding.h"
#include "dbghelp/loaders.h"
#include "dbghelp/symbol_server.h"
#include "dia/state/loader_state.h"
#include "loader_test_support.h"
#include "zelk/host_api.h"
#include "zelk/ui_script.h"

namespace {

using namespace dbghelp_loaders_test;

// Names of the newer and the old interface together, so a call made through the wrong one shows up
// as a difference.
const std::initializer_list<const char*> road_module_calls = {
    "SymInitialize", "SymLoadModule64", "SymLoadModule", "SymEnumerateSymbols", "SymUnloadModule64", "SymUnloadModule",
    "SymCleanup"};
const std::string clean_state = " boxes=0 guards=empty warnings=0";

// An empty store gives "srv**" followed by the server, the form expected when no local directory
// can be used.
std::string srv(const std::string& store) { return "srv*" + store + "*" + ImageHlp::symbol_server; }

class LoadOwnRoads : public DbgHelpTest {
protected:
  void SetUp() override {
    DbgHelpTest::SetUp();
    tmp = test_dir() + "/";
    // The loader builds its local store below TMPDIR, so this makes the expected search path
    // predictable and keeps the store inside the test's own directory.
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    // Withdraws the interruption that "analysis_wait_interrupted" requests. It is process-wide,
    // and left set it would reach the tests that follow.
    host_interrupt_analysis(0);
    DbgHelpTest::TearDown();
  }
  std::string exe() const { return fixture_exe("pdb_c"); }
  std::string tmp;
};

// One row of the table below, filled in field order. A null setup leaves the default
// configuration, in which everything succeeds.
struct own_case {
  const char* name;
  bool load_input;                      // a database with the fixture in it
  std::function<void()> setup;          // config and script
  bool ask;
  int32_t result;
  std::vector<std::string> calls;       // "<exe>" and "<srv>" stand for the input and the search path
  std::vector<std::string> warnings;    // prefixes
};

// Replaces every occurrence of both keys, so "SymLoadModule64(<exe>, 0x400000, 0x0)" gets the
// fixture's path. The search starts again from the front after each replacement, so a value must
// not contain its own key or the loop would not end.
std::string expand(std::string text, const std::string& exe, const std::string& search_path) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"<exe>", exe}, {"<srv>", search_path}})
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// own_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const own_case& c, std::ostream* os) { *os << c.name; }

class OwnRoad : public LoadOwnRoads, public ::testing::WithParamInterface<own_case> {};

TEST_P(OwnRoad, ResultCallsAndCleanUp) {
  const own_case& c = GetParam();
  if (c.load_input) load(exe());
  if (c.setup) c.setup();
  // Comes after setup because the libraries are registered as the configuration stands at this
  // moment.
  fake::install();
  // Starts true so that the clearing can be seen.
  foreign_import = true;
  const int32_t result = ImageHlp::LoadOwn(c.ask);
  EXPECT_EQ(result, c.result);
  std::vector<std::string> expected;
  // The store is a directory named after the effective user id below TMPDIR, with "zelk" inside
  // it. Old interface rows have no "<srv>" and pass through unchanged.
  for (const std::string& call : c.calls) expected.push_back(expand(call, exe(), srv(tmp + "zelk-" + std::to_string(geteuid()) + "/zelk")));
  EXPECT_EQ(calls_of(road_module_calls), expected);
  const auto warnings = zelk::ui::warnings();
  // An assertion, not an expectation, because the loop below indexes both vectors by the same i.
  ASSERT_EQ(warnings.size(), c.warnings.size()) << ::testing::PrintToString(warnings);
  for (std::size_t i = 0; i < warnings.size(); ++i)
    EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
  // foreign_import is cleared once the input file is known, and only then.
  EXPECT_EQ(foreign_import, c.result == 2 || c.result == -6 || c.result == -5);
  // Only the newer road signals its completion.
  EXPECT_EQ(zelk::ui::requests_of(HOST_UI_SIGNAL_COMPLETION).size(), c.result == 0 && !ImageHlp::legacy_api ? 1u : 0u);
  expect_clean();
}

// Switching off DbgHelp alone would not do: the loader would go on with ImageHlp.
void no_libraries() {
  fake::config.dbghelp = false;
  fake::config.imagehlp = false;
}

// Each row leaves the road at a different point. A failed SymInitialize owes no clean-up, a
// refused module owes only SymCleanup, and everything later owes the unload and then SymCleanup.
// The warnings count inside a recorded call tells whether a message came before or after that
// call.
INSTANTIATE_TEST_SUITE_P(
    Roads, OwnRoad,
    ::testing::Values(
        own_case{"no_library", true, no_libraries, false, -6, {}, {}},
        own_case{"declined", true, [] { zelk::ui::answer_yes_no(0); }, true, 2, {}, {}},
        own_case{"input_dialog_cancelled", false, [] { zelk::ui::answer_cancel_file(); }, false, -5, {}, {}},
        own_case{"initialize_fails",
                 true,
                 [] {
                   fake::config.initialize = FALSE;
                   // A non-zero code is what makes the failure visible. The next row leaves it at
                   // 0 and expects the same result without a warning.
                   fake::config.initialize_error = 5;
                 },
                 false,
                 -7,
                 {"SymInitialize(<srv>, 0)"},
                 {"SymInitialize error 00000005"}},
        own_case{"initialize_fails_silently", true, [] { fake::config.initialize = FALSE; }, false, -7,
                 {"SymInitialize(<srv>, 0)"}, {}},
        own_case{"module_refused_interactive",
                 true,
                 [] { fake::config.refused_images = {fixture_exe("pdb_c")}; },
                 false,
                 -4,
                 {"SymInitialize(<srv>, 0)", "SymLoadModule64(<exe>, 0x400000, 0x0)",
                  "SymCleanup() boxes=0 guards=empty warnings=1"},
                 {"SymLoadModule64 error 00000002"}},
        own_case{"module_refused_automatic",
                 true,
                 [] {
                   // The same refusal as in the row above, but after the automatic question was
                   // answered with yes. With ask set the newer road keeps quiet about it, so
                   // SymCleanup is recorded with warnings=0.
                   fake::config.refused_images = {fixture_exe("pdb_c")};
                   zelk::ui::answer_yes_no(1);
                 },
                 true,
                 -4,
                 {"SymInitialize(<srv>, 0)", "SymLoadModule64(<exe>, 0x400000, 0x0)", "SymCleanup()" + clean_state},
                 {}},
        own_case{"symbols_pass_fails",
                 true,
                 [] { fake::config.enumerate_symbols = FALSE; },
                 false,
                 1,
                 {"SymInitialize(<srv>, 0)", "SymLoadModule64(<exe>, 0x400000, 0x0)", "SymUnloadModule64(0x400000)" + clean_state,
                  "SymCleanup()" + clean_state},
                 {}},
        own_case{"analysis_wait_interrupted",
                 true,
                 [] { host_interrupt_analysis(1); },
                 false,
                 1,
                 {"SymInitialize(<srv>, 0)", "SymLoadModule64(<exe>, 0x400000, 0x0)", "SymUnloadModule64(0x400000)" + clean_state,
                  "SymCleanup()" + clean_state},
                 {}},
        own_case{"exception_in_a_pass",
                 true,
                 [] {
                   // Runs inside SymEnumSymbols, in the middle of a pass, and leaves a guard entry
                   // behind. The unload must still be recorded with empty guards, and the warning
                   // must come after SymCleanup.
                   fake::config.during_symbols = [] {
                     type_import_guard.insert(0x1234);
                     throw std::runtime_error("from the host");
                   };
                 },
                 false,
                 -1,
                 {"SymInitialize(<srv>, 0)", "SymLoadModule64(<exe>, 0x400000, 0x0)", "SymUnloadModule64(0x400000)" + clean_state,
                  "SymCleanup()" + clean_state},
                 {"[PDB] dirty exception in ImageHlp::LoadOwn(...)"}},
        own_case{"clean_up_calls_fail",
                 true,
                 [] {
                   // The types are already in, so the result stays 0. The failed unload does not
                   // stop SymCleanup, which is recorded with warnings=1 because the unload's
                   // message was shown just before it.
                   fake::config.unload = FALSE;
                   fake::config.cleanup = FALSE;
                 },
                 false,
                 0,
                 {"SymInitialize(<srv>, 0)", "SymLoadModule64(<exe>, 0x400000, 0x0)", "SymUnloadModule64(0x400000)" + clean_state,
                  "SymCleanup() boxes=0 guards=empty warnings=1"},
                 {"SymUnloadModule64: error 0000007E", "SymCleanup error 00000006"}},
        own_case{"complete",
                 true,
                 nullptr,
                 false,
                 0,
                 {"SymInitialize(<srv>, 0)", "SymLoadModule64(<exe>, 0x400000, 0x0)", "SymUnloadModule64(0x400000)" + clean_state,
                  "SymCleanup()" + clean_state},
                 {}},
        own_case{"old_interface",
                 true,
                 [] { fake::config.dbghelp_lacks = {"SymEnumTypes"}; },
                 false,
                 0,
                 {"SymInitialize(NULL, 0)", "SymLoadModule(<exe>, 0x400000, 0x0)", "SymEnumerateSymbols(0x400000)",
                  "SymUnloadModule(0x400000)" + clean_state, "SymCleanup()" + clean_state},
                 {}},
        own_case{"old_interface_enumeration_fails",
                 true,
                 [] {
                   // The old road reports the failure at once, so both clean-up calls are recorded
                   // with warnings=1. On the newer road a failed symbols pass gives the same
                   // result 1 without a message.
                   fake::config.dbghelp_lacks = {"SymEnumTypes"};
                   fake::config.legacy_enumerate = FALSE;
                 },
                 false,
                 1,
                 {"SymInitialize(NULL, 0)", "SymLoadModule(<exe>, 0x400000, 0x0)", "SymEnumerateSymbols(0x400000)",
                  "SymUnloadModule(0x400000) boxes=0 guards=empty warnings=1", "SymCleanup() boxes=0 guards=empty warnings=1"},
                 {"SymEnumerateSymbols error 0000000D"}},
        own_case{"old_interface_module_refused",
                 true,
                 [] {
                   // ask is true here as in "module_refused_automatic", yet the warning is
                   // expected: the old road does not silence a refused module.
                   fake::config.dbghelp_lacks = {"SymEnumTypes"};
                   fake::config.refused_images = {fixture_exe("pdb_c")};
                 },
                 true,
                 -4,
                 {"SymInitialize(NULL, 0)", "SymLoadModule(<exe>, 0x400000, 0x0)",
                  "SymCleanup() boxes=0 guards=empty warnings=1"},
                 {"SymLoadModule error 00000002"}}),
    [](const ::testing::TestParamInfo<own_case>& info) { return std::string(info.param.name); });

// ask is true, so the empty request list shows that the libraries are looked for before the user
// is asked anything.
TEST_F(LoadOwnRoads, NoLibraryAsksAndShowsNothing) {
  load(exe());
  no_libraries();
  fake::install();
  EXPECT_EQ(ImageHlp::LoadOwn(true), -6);
  EXPECT_TRUE(zelk::ui::requests().empty()) << ::testing::PrintToString(zelk::ui::requests());
}

TEST_F(LoadOwnRoads, CompleteRoadMessagesAndBoxes) {
  load(exe());
  // Without version data the message reads 0.0.0.0.
  fake::config.api_version = nullptr;
  fake::install();
  // Makes the first plugin fail to load, so the loader goes on to the second name. The request
  // list below holds both, in that order.
  zelk::ui::set_plugin_loads("Vandrel2", false);
  EXPECT_EQ(ImageHlp::LoadOwn(false), 0);
  const std::string& log = zelk::ui::message_log();
  EXPECT_TRUE(contains(log, "[PDB] DbgHelp.dll version 0.0.0.0 is loaded\n")) << log;
  EXPECT_TRUE(contains(log, "[PDB] Loading source lines...done\n")) << log;
  EXPECT_FALSE(contains(log, " line attached") || contains(log, " lines attached")) << log;  // no file at all
  const auto plugins = zelk::ui::texts_of(HOST_UI_LOAD_PLUGIN);
  EXPECT_EQ(plugins, (std::vector<std::string>{"Vandrel2", "Vandrel"}));
  EXPECT_TRUE(zelk::ui::texts_of(HOST_UI_ASK_YES_NO).empty());
  EXPECT_TRUE(zelk::ui::texts_of(HOST_UI_ASK_FILE).empty());
  // The fake loads at the base asked for, which is the stored one, so there is nothing to shift.
  EXPECT_EQ(ImageHlp::address_delta, 0);
  EXPECT_EQ(module_base, 0x400000u);
}

TEST_F(LoadOwnRoads, AutomaticQuestion) {
  load(exe());
  fake::install();
  // 1 accepts. The table's "declined" row answers 0 and gets result 2.
  zelk::ui::answer_yes_no(1);
  EXPECT_EQ(ImageHlp::LoadOwn(true), 0);
  EXPECT_EQ(zelk::ui::texts_of(HOST_UI_ASK_YES_NO),
            std::vector<std::string>{"AUTOHIDE REGISTRY\nHIDECANCEL\nZelk has determined that the input file was linked "
                                     "with debug information.\nDo you want to look for the corresponding PDB file at the "
                                     "local symbol store\nand the Microsoft Symbol Server?\n"});
}

// Without SymEnumLines the lines pass is left out without a word, and the load still succeeds.
TEST_F(LoadOwnRoads, WithoutSymEnumLines) {
  load(exe());
  fake::config.dbghelp_lacks = {"SymEnumLines"};
  fake::install();
  EXPECT_EQ(ImageHlp::LoadOwn(false), 0);
  // The whole message is missing, not just its "done": the complete road logs "Loading source
  // lines...done" here.
  EXPECT_FALSE(contains(zelk::ui::message_log(), "source lines")) << zelk::ui::message_log();
  EXPECT_EQ(calls_of({"SymEnumLines"}).size(), 0u);
}

// The path chosen for a missing input file goes to the module load as it is, existing or not.
TEST_F(LoadOwnRoads, ChosenInputPathIsNotTested) {
  // Never created. LoadForeign would ask again for such a path, while here a single dialog is
  // expected and -4 comes from the refused module load.
  const std::string missing = tmp + "not_there.exe";
  zelk::ui::answer_file(missing);
  fake::config.refused_images = {missing};
  fake::install();
  EXPECT_EQ(ImageHlp::LoadOwn(false), -4);
  const auto dialogs = zelk::ui::requests_of(HOST_UI_ASK_FILE);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "Please specify the input file");
  EXPECT_EQ(dialogs[0].default_path, "");
  // With no database there is no stored base, so the module load is asked for base 0.
  EXPECT_EQ(calls_of({"SymLoadModule64"}), std::vector<std::string>{"SymLoadModule64(" + missing + ", 0x0, 0x0)"});
}

// A database without a stored image base: DbgHelp's own choice of base is taken as it is,
// and the old interface enumerates the module where it was loaded.
TEST_F(LoadOwnRoads, NoStoredImageBase) {
  zelk::ui::answer_file(exe());
  // Needed because the base asked for is 0 here, and a loaded_base of 0 would make the fake answer
  // just that, which reads as a failed load.
  fake::config.loaded_base = 0x400000;
  fake::install();
  // A stale value from an earlier load, so that the 0 expected below proves it was reset.
  ImageHlp::address_delta = 5;
  EXPECT_EQ(ImageHlp::LoadOwn(false), 0);
  EXPECT_EQ(ImageHlp::address_delta, 0);
  EXPECT_EQ(calls_of({"SymLoadModule64"}), std::vector<std::string>{"SymLoadModule64(" + exe() + ", 0x0, 0x0)"});

  // Second half, through the old interface. This puts the configuration back to its defaults,
  // which is why loaded_base is set again.
  fake::uninstall();
  zelk::ui::reset();
  zelk::ui::answer_file(exe());
  fake::config.loaded_base = 0x400000;
  // ImageHlp stays available and leads to the old road.
  fake::config.dbghelp = false;
  fake::install();
  ImageHlp::address_delta = 5;
  EXPECT_EQ(ImageHlp::LoadOwn(false), 0);
  EXPECT_EQ(ImageHlp::address_delta, 0);
  // The enumeration gets the base that the load returned, not the 0 that was asked for.
  EXPECT_EQ(calls_of({"SymEnumerateSymbols"}), std::vector<std::string>{"SymEnumerateSymbols(0x400000)"});
}

// A temporary directory whose path does not fit: the store is left out rather than made
// relative to the current directory.
TEST_F(LoadOwnRoads, TemporaryDirectoryTooLong) {
  load(exe());
  // 302 characters. It replaces the value from SetUp, and TearDown removes it.
  const std::string long_dir = "/" + std::string(300, 'd') + "/";
  setenv("TMPDIR", long_dir.c_str(), 1);
  fake::install();
  EXPECT_EQ(ImageHlp::LoadOwn(false), 0);
  // An empty store between the two asterisks: the symbol server is still used and the load still
  // succeeds.
  EXPECT_EQ(calls_of({"SymInitialize"}), std::vector<std::string>{"SymInitialize(" + srv("") + ", 0)"});
}

// DbgHelp chose another base: every address it reports is moved by the difference.
TEST_F(LoadOwnRoads, AddressDeltaFromTheLoadedBase) {
  load(exe());
  fake::config.loaded_base = 0x10000000;
  fake::install();
  EXPECT_EQ(ImageHlp::LoadOwn(false), 0);
  // Stored base minus loaded base, which is negative here: -0x0FC00000. An address reported as
  // 0x10001000 becomes 0x401000 in the database.
  EXPECT_EQ(ImageHlp::address_delta, static_cast<int32_t>(0x400000 - 0x10000000));
  // The module is unloaded by the base DbgHelp chose. The stored base would name no loaded module.
  EXPECT_EQ(calls_of({"SymUnloadModule64"}), std::vector<std::string>{"SymUnloadModule64(0x10000000)" + clean_state});
}

// The parameter pairs a number of symbols with the complete message log expected for it.
class OldRoadTotals : public LoadOwnRoads, public ::testing::WithParamInterface<std::pair<int, const char*>> {};

TEST_P(OldRoadTotals, PluralFromTwo) {
  load(exe());
  fake::config.dbghelp_lacks = {"SymEnumTypes"};
  const char* names[] = {"first_name", "second_name", "third_name"};
  // At most three symbols, one for each name above. They lie 0x10 apart from 0x401000 on, so the
  // third is at 0x401020 and no two share an address.
  for (int i = 0; i < GetParam().first; ++i) fake::config.legacy_symbols.push_back({names[i], 0x401000u + 0x10u * i});
  fake::install();
  EXPECT_EQ(ImageHlp::LoadOwn(false), 0);
  // The options are set before anything else, SymInitialize included.
  EXPECT_EQ(fake::calls.front(), "SymSetOptions(0x10)");
  // Compares the whole log, so it also shows that the old road prints no version line and no
  // "Loading" lines.
  EXPECT_EQ(zelk::ui::message_log(), GetParam().second);
  EXPECT_TRUE(zelk::ui::wait_boxes().empty());
  // Looks at the requests as well, since an empty list of open boxes alone would also fit a box
  // that was shown and closed again.
  EXPECT_TRUE(zelk::ui::requests_of(HOST_UI_MESSAGE_BOX, HOST_BOX_SHOW_WAIT).empty());
  EXPECT_TRUE(zelk::ui::requests_of(HOST_UI_SIGNAL_COMPLETION).empty());
}

// 0 and 1 both take the singular, so the plural depends on being greater than 1, not on being
// different from 1.
INSTANTIATE_TEST_SUITE_P(Counts, OldRoadTotals,
                         ::testing::Values(std::pair{0, "[PDB] Total 0 symbol loaded\n"},
                                           std::pair{1, "[PDB] Total 1 symbol loaded\n"},
                                           std::pair{3, "[PDB] Total 3 symbols loaded\n"}));

} // namespace
