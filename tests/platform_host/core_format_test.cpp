// The host's formatter and bounded text copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "zelk/host_format.h"

namespace {

TEST(HostFormat, MicrosoftDialectAndMeasuring) {
  char buf[64];
  EXPECT_EQ(host_snprintf(buf, sizeof buf, "%i", 123456789), 9);
  EXPECT_STREQ(buf, "123456789");
  EXPECT_EQ(host_snprintf(buf, sizeof buf, "%016I64X|%08lX|%S", 0xABCDull, 0xFFu, u"w"), 27);
  EXPECT_STREQ(buf, "000000000000ABCD|000000FF|w");
  EXPECT_EQ(host_snprintf(nullptr, 0, "%s_%u", "name", 12u), 7) << "measures only";
  char small[5] = "xxxx";
  EXPECT_EQ(host_snprintf(small, sizeof small, "%s", "abcdefgh"), 8) << "the whole length";
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(host_snprintf(buf, sizeof buf, nullptr), -1);
  EXPECT_STREQ(buf, "");
}

TEST(HostFormat, BoundedCopiesAlwaysTerminate) {
  char buf[6];
  host_strncpy(buf, "abcdefgh", sizeof buf);
  EXPECT_STREQ(buf, "abcde");
  host_strncpy(buf, nullptr, sizeof buf);
  EXPECT_STREQ(buf, "");
  host_strncpy(buf, "ab", sizeof buf);
  host_strncat(buf, "cdefgh", sizeof buf);
  EXPECT_STREQ(buf, "abcde");
  host_strncat(buf, "x", sizeof buf);
  EXPECT_STREQ(buf, "abcde") << "full: nothing appended";
  char unterminated[3] = {'a', 'b', 'c'};
  host_strncat(unterminated, "d", sizeof unterminated);
  EXPECT_EQ(unterminated[2], '\0');
  EXPECT_EQ(host_strncpy(nullptr, "a", 4), nullptr);
}

TEST(HostFormat, FileExistsForRegularFilesOnly) {
  std::string path = ::testing::TempDir() + "zelk_core_exists.txt";
  std::remove(path.c_str());
  EXPECT_FALSE(host_file_exists(path.c_str()));
  if (FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
  EXPECT_TRUE(host_file_exists(path.c_str()));
  EXPECT_FALSE(host_file_exists(::testing::TempDir().c_str())) << "a directory";
  EXPECT_FALSE(host_file_exists(""));
  EXPECT_FALSE(host_file_exists(nullptr));
  std::remove(path.c_str());
}

}  // namespace
