// The roads of the DbgHelp foreign-PDB loader against the scriptable DbgHelp: the dialog
// loop, the module load of the PDB and its executable fallback, and the clean-up.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <stdexcept>

#include "dbghelp/binding.h"
#include "dbghelp/loaders.h"
#include "dbghelp/own_load.h"
#include "dbghelp/symbol_server.h"
#include "dbghelp/types_view.h"
#include "dia/state/loader_state.h"
#include "loader_test_support.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace {
// The next nothrow allocation of this many bytes fails; 0 when none is to.
std::size_t failing_nothrow_size = 0;
} // namespace

// Every nothrow allocation of this test program comes here: the types view is made by one.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // Zero means no failure is armed, so a request for zero bytes must not match it.
  if (size != 0 && size == failing_nothrow_size) {
    // Disarms itself, so exactly one allocation fails and a test can read 0 here as proof that the
    // size was really asked for.
    failing_nothrow_size = 0;
    return nullptr;
  }
  // The function is noexcept, so a bad_alloc that escaped from the throwing form would end the
  // program. It is turned into the null that nothrow callers check for.
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using namespace dbghelp_loaders_test;

// The filter for tests that compare a whole sequence. Calls outside this list, such as
// SymSetOptions, do not appear in the expected vectors.
const std::initializer_list<const char*> module_calls = {"SymInitialize", "SymLoadModule64", "SymEnumTypes",
                                                         "SymUnloadModule64", "SymCleanup"};
// What the fake appends to a recorded clean-up call when no wait box is open, the guard sets are
// empty and no warning has been shown yet.
const std::string clean = " boxes=0 guards=empty warnings=0";

// The database holds "sample" while the dialog is answered with files of "pdb_c", so the PDB
// really is foreign to the input file.
class LoadForeignRoads : public DbgHelpTest {
protected:
  void SetUp() override {
    DbgHelpTest::SetUp();
    load(fixture_exe("sample"));
    pdb = fixture_pdb("pdb_c");
    exe = fixture_exe("pdb_c");
    search_path = std::string("srv**") + ImageHlp::symbol_server;
    size = ImageHlp::StoredImageSize();
    // Starts false so that a later true can only come from the loader.
    foreign_import = false;
  }
  std::string load_call(const std::string& path, uint32_t image_size) const {
    char numbers[64];
    // Upper-case hex without padding, as the fake records it: a size of 0 ends the call with
    // "0x0)". The longest result is 23 characters, well inside the buffer.
    std::snprintf(numbers, sizeof numbers, ", 0x400000, 0x%X)", image_size);
    return "SymLoadModule64(" + path + numbers;
  }
  std::string pdb, exe, search_path;
  uint32_t size = 0;
};

TEST_F(LoadForeignRoads, TypesOfTheChosenPdb) {
  // With a size of 0 the PDB's load could not be told from the executable fallback, which passes
  // 0.
  ASSERT_NE(size, 0u);
  fake::install();
  zelk::ui::answer_file(pdb);
  EXPECT_EQ(ImageHlp::LoadForeign(), 0);
  // A PDB is loaded with a base and a size, as DbgHelp requires of one.
  EXPECT_EQ(calls_of(module_calls),
            (std::vector<std::string>{"SymInitialize(" + search_path + ", 0)", load_call(pdb, size),
                                      "SymEnumTypes(0x400000) boxes=1 guards=empty warnings=0",
                                      "SymUnloadModule64(0x400000)" + clean, "SymCleanup()" + clean}));
  const auto dialogs = zelk::ui::requests_of(HOST_UI_ASK_FILE);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "Please specify the PDB file");
  // The suggestion comes from the input file of the database, not from the PDB that is then
  // chosen.
  EXPECT_EQ(dialogs[0].default_path, fixture_dir() + "/sample/sample.pdb");
  // The version is all zeros because the fake has no api_version to give, and the totals are zero
  // because its enumeration delivers no type.
  EXPECT_EQ(zelk::ui::message_log(), "[PDB] DbgHelp.dll version 0.0.0.0 is loaded\n[PDB] Loading types...done\n"
                                     "[PDB] Total 0 structs, 0 enums, 0 typedefs, 0 typeinfos set\n");
  EXPECT_TRUE(zelk::ui::requests_of(HOST_UI_CHOOSE).empty());  // nothing to revise
  EXPECT_EQ(zelk::ui::requests_of(HOST_UI_SIGNAL_COMPLETION).size(), 1u);
  EXPECT_TRUE(zelk::ui::warnings().empty());
  EXPECT_TRUE(foreign_import);
  expect_clean();
}

// A refused PDB is no error yet: the executable of the same name is loaded at the same base, now
// with size 0, and the types are enumerated from that.
TEST_F(LoadForeignRoads, ExecutableWhenThePdbIsRefused) {
  fake::config.refused_images = {pdb};
  fake::install();
  zelk::ui::answer_file(pdb);
  EXPECT_EQ(ImageHlp::LoadForeign(), 0);
  EXPECT_EQ(calls_of({"SymLoadModule64", "SymEnumTypes"}),
            (std::vector<std::string>{load_call(pdb, size), load_call(exe, 0),
                                      "SymEnumTypes(0x400000) boxes=1 guards=empty warnings=0"}));
  expect_clean();
}

// SymCleanup is still owed because SymInitialize succeeded, but there is no SymUnloadModule64
// because no module was loaded. The result -4 is the only report, with no warning.
TEST_F(LoadForeignRoads, NeitherLoads) {
  fake::config.refused_images = {pdb, exe};
  fake::install();
  zelk::ui::answer_file(pdb);
  EXPECT_EQ(ImageHlp::LoadForeign(), -4);
  EXPECT_TRUE(zelk::ui::warnings().empty());
  EXPECT_EQ(calls_of(module_calls), (std::vector<std::string>{"SymInitialize(" + search_path + ", 0)",
                                                              load_call(pdb, size), load_call(exe, 0),
                                                              "SymCleanup()" + clean}));
  // The flag is set before the module load is tried, so a failed load leaves it true.
  EXPECT_TRUE(foreign_import);
  expect_clean();
}

// Neither file is created, so each answer leads to another dialog that offers the previous answer
// as its default. Only the cancel ends the loop, with -5, before any symbol handler is started and
// before foreign_import is touched.
TEST_F(LoadForeignRoads, AskedUntilTheFileExists) {
  fake::install();
  const std::string first = test_dir() + "/first.pdb", second = test_dir() + "/second.pdb";
  zelk::ui::answer_file(first);
  zelk::ui::answer_file(second);
  zelk::ui::answer_cancel_file();
  EXPECT_EQ(ImageHlp::LoadForeign(), -5);
  const auto dialogs = zelk::ui::requests_of(HOST_UI_ASK_FILE);
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[1].default_path, first);
  EXPECT_EQ(dialogs[2].default_path, second);
  EXPECT_TRUE(calls_of(module_calls).empty());
  EXPECT_FALSE(foreign_import);
  expect_clean();
}

TEST_F(LoadForeignRoads, WithoutInputPathTheDefaultIsTheBareExtension) {
  // Drops the "sample" database that SetUp loaded, and with it the input path.
  zelk::new_database();
  fake::install();
  zelk::ui::answer_cancel_file();
  EXPECT_EQ(ImageHlp::LoadForeign(), -5);
  const auto dialogs = zelk::ui::requests_of(HOST_UI_ASK_FILE);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].default_path, ".pdb");
}

TEST_F(LoadForeignRoads, OldInterfaceOnly) {
  // Lacking this one entry point is enough to count as the old interface, which this loader turns
  // down with -8 before it shows any dialog.
  fake::config.dbghelp_lacks = {"SymEnumTypes"};
  fake::install();
  EXPECT_EQ(ImageHlp::LoadForeign(), -8);
  EXPECT_TRUE(zelk::ui::requests().empty());
  expect_clean();
}

TEST_F(LoadForeignRoads, NoLibrary) {
  // Both must be missing, since either library can serve the loaders.
  fake::config.dbghelp = fake::config.imagehlp = false;
  fake::install();
  EXPECT_EQ(ImageHlp::LoadForeign(), -6);
  EXPECT_TRUE(zelk::ui::requests().empty());
}

TEST_F(LoadForeignRoads, InitializeFails) {
  fake::config.initialize = FALSE;
  fake::config.initialize_error = 8;
  fake::install();
  zelk::ui::answer_file(pdb);
  EXPECT_EQ(ImageHlp::LoadForeign(), -7);
  ASSERT_EQ(zelk::ui::warnings().size(), 1u);
  // rfind with position 0 is a prefix test: the code is checked as eight hex digits and the
  // system's text after it is left open.
  EXPECT_EQ(zelk::ui::warnings()[0].rfind("SymInitialize error 00000008", 0), 0u) << zelk::ui::warnings()[0];
  expect_clean();
}

// A failed enumeration is reported, and whatever it collected is still offered.
TEST_F(LoadForeignRoads, EnumerationFails) {
  fake::config.enumerate_types = FALSE;
  fake::config.enumerate_types_error = 13;
  fake::install();
  zelk::ui::answer_file(pdb);
  EXPECT_EQ(ImageHlp::LoadForeign(), 0);
  ASSERT_EQ(zelk::ui::warnings().size(), 1u);
  // 13 is printed in hex, hence 0000000D.
  EXPECT_EQ(zelk::ui::warnings()[0].rfind("SymEnumTypes error 0000000D", 0), 0u) << zelk::ui::warnings()[0];
  EXPECT_TRUE(contains(zelk::ui::message_log(), "[PDB] Loading types...done\n[PDB] Total 0 structs"));
  expect_clean();
}

// The view cannot be allocated: said in the message window, nothing enumerated, and every
// block entered so far cleaned up.
TEST_F(LoadForeignRoads, TypesViewNotAllocated) {
  fake::install();
  zelk::ui::answer_file(pdb);
  // Armed last, so that no allocation of the same size during the set-up uses up the failure.
  failing_nothrow_size = sizeof(ImageHlp::typesview_t);
  EXPECT_EQ(ImageHlp::LoadForeign(), 1);
  // Still non-zero would mean the view was never requested with this size and the test proved
  // nothing.
  EXPECT_EQ(failing_nothrow_size, 0u);
  EXPECT_EQ(calls_of(module_calls),
            (std::vector<std::string>{"SymInitialize(" + search_path + ", 0)", load_call(pdb, size),
                                      "SymUnloadModule64(0x400000)" + clean, "SymCleanup()" + clean}));
  EXPECT_EQ(zelk::ui::message_log(),
            "[PDB] DbgHelp.dll version 0.0.0.0 is loaded\n[PDB] Failed to allocate new types container\n");
  EXPECT_TRUE(zelk::ui::warnings().empty());
  EXPECT_TRUE(zelk::ui::requests_of(HOST_UI_SIGNAL_COMPLETION).empty());
  expect_clean();
}

TEST_F(LoadForeignRoads, ExceptionDuringTheCollection) {
  fake::config.during_types = [] {
    // Leaves an entry behind, as an interrupted build would. The "guards=empty" in the recorded
    // unload shows that the loader empties the set while it handles the exception.
    udt_build_guard.insert(7);
    throw std::bad_alloc();
  };
  fake::install();
  zelk::ui::answer_file(pdb);
  EXPECT_EQ(ImageHlp::LoadForeign(), -1);
  // Both calls are recorded with warnings=0 although one warning exists at the end, so the
  // exception is reported only after the clean-up.
  EXPECT_EQ(calls_of({"SymUnloadModule64", "SymCleanup"}),
            (std::vector<std::string>{"SymUnloadModule64(0x400000)" + clean, "SymCleanup()" + clean}));
  EXPECT_EQ(zelk::ui::warnings(), std::vector<std::string>{"[PDB] Dirty exception in ImageHlp::LoadForeign(...)"});
  EXPECT_FALSE(contains(zelk::ui::message_log(), "Total"));
  EXPECT_TRUE(zelk::ui::requests_of(HOST_UI_SIGNAL_COMPLETION).empty());
  expect_clean();
}

} // namespace
