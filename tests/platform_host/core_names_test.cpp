// Names of addresses, the validator and the demangler.
#include <gtest/gtest.h>

#include <string>

#include "database/database.h"
#include "zelk/host_bytes.h"
#include "zelk/host_names.h"
#include "zelk/host_session.h"

namespace {

// Covers the two-way link between addresses and names, the validator that repairs a name in place,
// and the demangler. The fixture gives each test a fresh database with one code segment, 0x1000 to
// 0x2000, because a name is accepted only at an address the database holds. The demangler works on
// text alone and needs no fixture.
class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelk::new_database();
    zelk::db().add_segment(0x1000, 0x2000, ".text", "CODE", HOST_SEG_CODE);
  }
};

TEST_F(NamesTest, NamesAreUniqueAndSetTheFlag) {
  ASSERT_TRUE(host_set_name(0x1000, "_main", 0));
  EXPECT_TRUE(host_get_flags(0x1000) & HOST_FF_NAME);
  EXPECT_FALSE(host_set_name(0x1010, "_main", 0)) << "taken by 0x1000";
  EXPECT_TRUE(host_set_name(0x1000, "_main", 0)) << "the same address may set it again";
  EXPECT_TRUE(host_set_name(0x1000, "_start", 0));
  EXPECT_EQ(host_name_address("_main"), NO_ADDRESS) << "the old name is gone";
  EXPECT_TRUE(host_set_name(0x1010, "_main", 0));
  EXPECT_FALSE(host_set_name(0x9000, "nowhere", 0)) << "not an address of the database";

  char buf[512];
  // The result is the length without the terminator: 6 for "_start", and 0 for an address without
  // a name.
  EXPECT_EQ(host_get_name(NO_ADDRESS, 0x1000, buf, sizeof buf), 6u);
  EXPECT_STREQ(buf, "_start");
  char small[4];
  host_get_name(NO_ADDRESS, 0x1000, small, sizeof small);
  EXPECT_STREQ(small, "_st");
  EXPECT_EQ(host_get_name(NO_ADDRESS, 0x1004, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");

  // Setting an empty name deletes the old one, clears the flag and frees the text for use
  // elsewhere.
  EXPECT_TRUE(host_set_name(0x1000, "", 0));
  EXPECT_FALSE(host_get_flags(0x1000) & HOST_FF_NAME);
  EXPECT_EQ(host_name_address("_start"), NO_ADDRESS);
}

TEST_F(NamesTest, InvalidNamesAreRefusedAndCorrectedInPlace) {
  struct Case { const char* in; const char* corrected; };
  for (Case c : {Case{"a b", "a_b"}, {"9lives", "_lives"}, {"f(int)", "f_int_"}, {"caf\xE9", "caf_"},
                 {"??_C@_05ABC@hi?$AA@", "??_C@_05ABC@hi?$AA@"}, {"Ns::Cls<int>::~Cls", "Ns::Cls<int>::~Cls"}}) {
    // A name that the validator leaves as it is must also be accepted by host_set_name, and one it
    // changes must be refused.
    bool valid = std::string(c.in) == c.corrected;
    EXPECT_EQ(host_set_name(0x1100, c.in, 0), valid) << c.in;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.in);
    // The result is 1 even when nothing had to be changed; 0 is for empty or null input.
    EXPECT_EQ(host_validate_name(buf), 1) << c.in;
    EXPECT_STREQ(buf, c.corrected);
    // Names are unique, so an accepted one must be released here before 0x1200 can take it.
    host_set_name(0x1100, "", 0);
    EXPECT_TRUE(host_set_name(0x1200, buf, 0)) << buf;
    host_set_name(0x1200, "", 0);
  }
  char empty[1] = "";
  EXPECT_EQ(host_validate_name(empty), 0);
  EXPECT_EQ(host_validate_name(nullptr), 0);

  // The limit counts the terminator: 511 characters just fit in 512. A limit of 0 still leaves
  // that maximum in force.
  std::string longest(511, 'x'), too_long(512, 'y');
  EXPECT_TRUE(host_set_name(0x1300, longest.c_str(), 512));
  EXPECT_FALSE(host_set_name(0x1304, too_long.c_str(), 0));
  EXPECT_FALSE(host_set_name(0x1304, "abcd", 4)) << "four characters need a limit of five";
  EXPECT_TRUE(host_set_name(0x1304, "abcd", 5));
  EXPECT_EQ(host_validate_name(too_long.data()), 1);
  // The string object still has size 512 after the cut in place; going through c_str() counts up
  // to the new terminator.
  EXPECT_EQ(std::string(too_long.c_str()).size(), 511u) << "cut, never longer";
}

TEST(Demangler, StringLiteralsAndMicrosoftNames) {
  char out[1024];
  EXPECT_EQ(host_demangle_name(out, sizeof out, "??_C@_0M@KPLPPDAC@hello?5world?$AA@", 0), 8);
  EXPECT_STREQ(out, "`string'");
  EXPECT_EQ(host_demangle_name(out, sizeof out, "??_C@_1BC@ABCDEFGH@?$AAw?$AAi?$AAd?$AAe?$AA?$AA@", 0), 8);

  ASSERT_GT(host_demangle_name(out, sizeof out, "?add@Calc@@QAEHHH@Z", 0), 0);
  EXPECT_STREQ(out, "public: int __thiscall Calc::add(int, int)");
  ASSERT_GT(host_demangle_name(out, sizeof out, "?add@Calc@@QAEHHH@Z", 1), 0);
  EXPECT_STREQ(out, "Calc::add(int, int)") << "short form";

  EXPECT_EQ(host_demangle_name(out, sizeof out, "_main", 0), 0) << "not decorated";
  EXPECT_EQ(host_demangle_name(out, sizeof out, "?broken@@", 0), 0);
  char small[8];
  int n = host_demangle_name(small, sizeof small, "?add@Calc@@QAEHHH@Z", 1);
  // Seven characters fit beside the terminator, so a result above 7 tells the caller that the text
  // was cut.
  EXPECT_GT(n, 7);
  EXPECT_STREQ(small, "Calc::a") << "cut to the buffer, terminated";
  EXPECT_EQ(host_demangle_name(nullptr, 0, "?x@@3HA", 0), 0);
}

}  // namespace
