// The host's formatter and bounded text copies.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "zelk/host_format.h"

namespace {

// Pins down the host's text helpers: a printf-style formatter with Microsoft's conversions, copy
// and append that stay within a buffer, and a check whether a path exists. The formatter returns
// the length the whole text would need, so callers can measure first or notice a cut.
TEST(HostFormat, MicrosoftDialectAndMeasuring) {
  char buf[64];
  EXPECT_EQ(host_snprintf(buf, sizeof buf, "%i", 123456789), 9);
  EXPECT_STREQ(buf, "123456789");
  // 16 digits, a bar, 8 digits, a bar and one letter make 27. %S takes 16-bit characters here,
  // hence the u"" literal.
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
  // The size is that of the whole buffer, not of the room left: of six bytes "ab" takes two and
  // the terminator one, so "cde" fits.
  host_strncat(buf, "cdefgh", sizeof buf);
  EXPECT_STREQ(buf, "abcde");
  host_strncat(buf, "x", sizeof buf);
  EXPECT_STREQ(buf, "abcde") << "full: nothing appended";
  // With no terminator inside the bound there is no end to append at; the last byte is given up
  // for one.
  char unterminated[3] = {'a', 'b', 'c'};
  host_strncat(unterminated, "d", sizeof unterminated);
  EXPECT_EQ(unterminated[2], '\0');
  EXPECT_EQ(host_strncpy(nullptr, "a", 4), nullptr);
}

TEST(HostFormat, FileExistsForAnythingThePathNames) {
  std::string path = ::testing::TempDir() + "zelk_core_exists.txt";
  std::remove(path.c_str());
  EXPECT_FALSE(host_file_exists(path.c_str()));
  if (FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
  EXPECT_TRUE(host_file_exists(path.c_str()));
  EXPECT_FALSE(host_file_exists(""));
  EXPECT_FALSE(host_file_exists(nullptr));
  std::remove(path.c_str());

  // What is there but is no regular file exists: its reader refuses it by name, where taking
  // it for missing would ask for another file instead.
  const std::string fifo = ::testing::TempDir() + "zelk_core_exists.fifo";
  const std::string loop = ::testing::TempDir() + "zelk_core_exists.loop";
  const std::string dangling = ::testing::TempDir() + "zelk_core_exists.dangling";
  // Leftovers of an earlier run would make mkfifo and symlink fail.
  for (const std::string& p : {fifo, loop, dangling}) std::remove(p.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A link to itself cannot be resolved, yet counts as existing; the dangling link, whose target
  // is missing, does not.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  ASSERT_EQ(symlink((::testing::TempDir() + "zelk_core_exists.none").c_str(), dangling.c_str()), 0);
  struct Case { std::string path; bool exists; };
  for (const Case& c : {Case{::testing::TempDir(), true}, {fifo, true}, {loop, true}, {"/dev/zero", true},
                        {dangling, false}})
    EXPECT_EQ(host_file_exists(c.path.c_str()), c.exists) << c.path;
  for (const std::string& p : {fifo, loop, dangling}) std::remove(p.c_str());
}

}  // namespace
