// Binding DbgHelp or the old interface by the entry points the libraries offer, the version
// banner, and the old enumeration callback's rows.
#include <gtest/gtest.h>

#include "dbghelp/binding.h"
#include "dbwrite/loader_counters.h"
#include "loader_test_support.h"
#include "zelk/host_api.h"
#include "zelk/ui_script.h"

namespace {

using namespace dbghelp_loaders_test;

// One setup of the two libraries and the state expected after LoadDbgHelp. The lacks sets name
// entry points to leave out of an otherwise full library. A legacy value of 7 means that a failed
// binding has not touched the flag.
struct binding_case {
  const char* name;
  bool dbghelp;
  std::set<std::string> dbghelp_lacks;
  bool imagehlp;
  std::set<std::string> imagehlp_lacks;
  bool bound;
  int legacy;  // -1: not looked at
  bool lines;  // SymEnumLines resolved
};

// GoogleTest finds this by its name and signature and prints the case by its name; otherwise it
// would show the raw bytes of the struct.
void PrintTo(const binding_case& c, std::ostream* os) { *os << c.name; }

class Binding : public DbgHelpTest, public ::testing::WithParamInterface<binding_case> {};

TEST_P(Binding, ChoosesTheInterface) {
  const binding_case& c = GetParam();
  // The configuration has to be complete before install, which reads it to decide what each
  // library offers.
  fake::config.dbghelp = c.dbghelp;
  fake::config.dbghelp_lacks = c.dbghelp_lacks;
  fake::config.imagehlp = c.imagehlp;
  fake::config.imagehlp_lacks = c.imagehlp_lacks;
  fake::install();
  // A previous binding's pointers must not survive into this one.
  ImageHlp::pSymEnumLines = reinterpret_cast<PFN_SymEnumLines>(reinterpret_cast<void (*)()>(&ImageHlp::LoadDbgHelp));
  // Neither interface uses 7: DbgHelp sets 0 and the old interface sets 1. Finding 7 afterwards
  // shows that nothing was bound.
  ImageHlp::legacy_api = 7;
  EXPECT_EQ(ImageHlp::LoadDbgHelp(), c.bound);
  if (c.legacy >= 0) {
    EXPECT_EQ(ImageHlp::legacy_api, c.legacy);
  }
  // At most one module may be held. A DbgHelp that was opened but found lacking must be let go
  // before ImageHlp is used or the binding fails.
  EXPECT_EQ(ImageHlp::dbghelp_module != nullptr, c.bound && c.legacy == 0);
  EXPECT_EQ(ImageHlp::imagehlp_module != nullptr, c.bound && c.legacy == 1);
  EXPECT_EQ(ImageHlp::pSymEnumLines != nullptr, c.lines);
  if (c.bound && c.legacy == 1) {
    EXPECT_NE(ImageHlp::pLegacySymEnumerateSymbols, nullptr);
  }
  // Runs in the unbound cases too, so unloading has to work when nothing was loaded, and it must
  // clear the pointers of both interfaces.
  ImageHlp::UnloadDbgHelp();
  EXPECT_EQ(ImageHlp::dbghelp_module, nullptr);
  EXPECT_EQ(ImageHlp::imagehlp_module, nullptr);
  EXPECT_EQ(ImageHlp::pSymInitialize, nullptr);
  EXPECT_EQ(ImageHlp::pLegacySymInitialize, nullptr);
  EXPECT_TRUE(zelk::ui::requests().empty());  // binding asks and shows nothing
}

// A missing required function such as SymEnumTypes rejects DbgHelp as a whole and falls back to
// ImageHlp, while missing optional ones only leave their pointers null. With no usable library
// left, the binding fails. SymEnumLines is never resolved from ImageHlp, so lines is false in
// every case bound to it.
INSTANTIATE_TEST_SUITE_P(
    Libraries, Binding,
    ::testing::Values(binding_case{"complete", true, {}, true, {}, true, 0, true},
                      binding_case{"optional_missing", true, {"SymEnumLines", "SymSetContext", "SymGetScope"}, true, {},
                                   true, 0, false},
                      binding_case{"no_SymEnumTypes", true, {"SymEnumTypes"}, true, {}, true, 1, false},
                      binding_case{"no_SymCleanup_no_imagehlp", true, {"SymCleanup"}, false, {}, false, 7, false},
                      binding_case{"imagehlp_only", false, {}, true, {}, true, 1, false},
                      binding_case{"imagehlp_without_SymGetModuleInfo", false, {}, true, {"SymGetModuleInfo"}, false, 7,
                                   false},
                      binding_case{"neither", false, {}, false, {}, false, 7, false}),
    [](const ::testing::TestParamInfo<binding_case>& info) { return std::string(info.param.name); });

class Banner : public DbgHelpTest {};

TEST_F(Banner, VersionBlockAndApiVersion) {
  // The configuration keeps only a pointer to this, so it is static and outlives the calls. The
  // banner prints the first three fields, 4, 0 and 5, and leaves out the last.
  static const API_VERSION api{4, 0, 5, 0};
  fake::config.api_version = &api;
  fake::install();
  ASSERT_TRUE(ImageHlp::LoadDbgHelp());
  ImageHlp::ShowDbgHelpVersion();
  // A library without a version block on disk prints zeros.
  EXPECT_EQ(zelk::ui::message_log(), "[PDB] DbgHelp.dll version 0.0.0.0 is loaded (ImageHlp API 4.0.5)\n");
}

TEST_F(Banner, WithoutApiVersion) {
  // The entry point is optional: without it the binding still succeeds, and the banner just drops
  // the part in brackets.
  fake::config.dbghelp_lacks = {"ImagehlpApiVersion"};
  fake::install();
  ASSERT_TRUE(ImageHlp::LoadDbgHelp());
  ImageHlp::ShowDbgHelpVersion();
  fake::config.api_version = nullptr;
  EXPECT_EQ(zelk::ui::message_log(), "[PDB] DbgHelp.dll version 0.0.0.0 is loaded\n");
}

// Here the entry point exists but returns null, which must read the same as a missing one and must
// not be dereferenced.
TEST_F(Banner, NullApiVersion) {
  fake::install();
  ASSERT_TRUE(ImageHlp::LoadDbgHelp());
  ImageHlp::ShowDbgHelpVersion();
  EXPECT_EQ(zelk::ui::message_log(), "[PDB] DbgHelp.dll version 0.0.0.0 is loaded\n");
}

// The old enumeration callback over a real database: which rows get a name and which a
// function.
class LegacyCallback : public DbgHelpTest {
protected:
  void SetUp() override {
    DbgHelpTest::SetUp();
    load(fixture_exe("pdb_c"));
    // The counters are cleared after the load, so that only names and functions from the callback
    // are counted.
    named_count = function_count = 0;
    ImageHlp::address_delta = 0;
  }
  // Compares the whole name, so an address with no name or with a generated one does not match.
  bool named(uint32_t ea, const char* name) {
    char text[512] = {};
    host_get_name(NO_ADDRESS, ea, text, sizeof text);
    return std::string(text) == name;
  }
  // The first address of the first segment of a type.
  uint32_t segment_start(uint8_t type) {
    for (uint32_t i = 0; i < host_area_count(host_segments); ++i) {
      auto* segment = static_cast<host_segment_record_t*>(host_area_by_index(host_segments, i));
      if (segment->type == type) return segment->start;
    }
    // Callers must check for this before they add an offset to the result.
    return NO_ADDRESS;
  }
};

// The steps build on one another: the counters run on through the test, and the last rows need the
// function that an earlier row created.
TEST_F(LegacyCallback, Rows) {
  const uint32_t code = segment_start(HOST_SEG_CODE), data = segment_start(HOST_SEG_DATA),
                 extern_ = segment_start(HOST_SEG_XTRN);
  ASSERT_NE(code, NO_ADDRESS);
  ASSERT_NE(data, NO_ADDRESS);
  ASSERT_NE(extern_, NO_ADDRESS);
  const uint32_t plain = code + 0x10;
  // The address must not be a function yet, or the function count below would prove nothing.
  ASSERT_EQ(host_function_at(plain), nullptr);

  // An address outside the segments, an empty name and a null name are all skipped. The callback
  // still returns TRUE, because FALSE would end the enumeration and lose the rows after it.
  EXPECT_TRUE(ImageHlp::LegacyEnumCallback("outside", 0x10, 0, nullptr));
  EXPECT_TRUE(ImageHlp::LegacyEnumCallback("", plain, 0, nullptr));
  EXPECT_TRUE(ImageHlp::LegacyEnumCallback(nullptr, plain, 0, nullptr));
  EXPECT_EQ(named_count, 0u);
  EXPECT_EQ(host_function_at(plain), nullptr);

  EXPECT_TRUE(ImageHlp::LegacyEnumCallback("in_extern", extern_, 0, nullptr));  // type 1: named only
  EXPECT_TRUE(ImageHlp::LegacyEnumCallback("in_data", data, 0, nullptr));       // type 3: named only
  EXPECT_EQ(named_count, 2u);
  EXPECT_TRUE(named(extern_, "in_extern"));
  EXPECT_TRUE(named(data, "in_data"));
  EXPECT_EQ(function_count, 0u);

  // A mangled data name in code is named only; a plain name becomes a function.
  EXPECT_TRUE(ImageHlp::LegacyEnumCallback("?table@@3HA", code + 0x20, 0, nullptr));
  EXPECT_EQ(host_function_at(code + 0x20), nullptr);
  EXPECT_TRUE(ImageHlp::LegacyEnumCallback("plain_function", plain, 0, nullptr));
  EXPECT_EQ(function_count, 1u);
  ASSERT_NE(host_function_at(plain), nullptr);
  // Already a function start: named again, no second function.
  EXPECT_TRUE(ImageHlp::LegacyEnumCallback("renamed_function", plain, 0, nullptr));
  EXPECT_EQ(function_count, 1u);
  EXPECT_TRUE(named(plain, "renamed_function"));
  // The five are in_extern, in_data, ?table@@3HA, plain_function and renamed_function: a renaming
  // counts like a first name.
  EXPECT_EQ(named_count, 5u);
}

TEST_F(LegacyCallback, AddressesAreMovedByTheDelta) {
  const uint32_t code = segment_start(HOST_SEG_CODE);
  ImageHlp::address_delta = 0x1000;
  // The row's address is 0x1000 too low, and the delta brings it back to code + 0x10.
  EXPECT_TRUE(ImageHlp::LegacyEnumCallback("moved", code + 0x10 - 0x1000, 0, nullptr));
  EXPECT_TRUE(named(code + 0x10, "moved"));
}

} // namespace
