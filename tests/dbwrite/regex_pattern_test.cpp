/*
 * Drives regex_pattern_t through its life: empty, compiled, failed, studied and recompiled.
 * Matching works only while a pattern is held; otherwise exec and find return PCRE_ERROR_NULL.
 * Each compile discards what the previous one left, even when it fails.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "dbwrite/regex_pattern.h"

namespace {

// Gives the offset of the match, or a negative PCRE code when there is none.
int find(const regex_pattern_t& re, const char* subject) {
  return re.find(subject, static_cast<int>(strlen(subject)), 0, 0);
}

TEST(RegexPattern, EmptyObject) {
  regex_pattern_t re;
  int ov[6];
  EXPECT_FALSE(re.has_pattern());
  EXPECT_EQ(re.exec("abc", 3, ov, 6, 0, 0), PCRE_ERROR_NULL);
  EXPECT_EQ(find(re, "abc"), PCRE_ERROR_NULL);
  EXPECT_FALSE(re.study(nullptr));
}

TEST(RegexPattern, CompileErrorKeepsTextAndDropsOldPattern) {
  regex_pattern_t re;
  const char* error = nullptr;
  int offset = -1;
  ASSERT_EQ(re.compile("a+", 0, &error, &offset, nullptr), 0);
  EXPECT_EQ(find(re, "xxaa"), 2);

  EXPECT_NE(re.compile("ab(c", 0, &error, &offset, nullptr), 0);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "missing )");
  // The error offset is the end of the four-character pattern, where the closing parenthesis was
  // still awaited.
  EXPECT_EQ(offset, 4);
  EXPECT_FALSE(re.has_pattern());
  EXPECT_EQ(re.pattern_text, "ab(c");
  EXPECT_EQ(find(re, "abc"), PCRE_ERROR_NULL);

  // A failed compile in the constructor leaves nothing to study, even though studying was asked
  // for.
  regex_pattern_t studied("(", 0, true, nullptr);
  EXPECT_FALSE(studied.has_pattern());
  EXPECT_FALSE(studied.study_data);
}

TEST(RegexPattern, FindOffsets) {
  regex_pattern_t re("b+c", 0, false, nullptr);
  ASSERT_TRUE(re.has_pattern());
  const std::pair<const char*, int> cases[] = {{"xyz", -1}, {"bbc", 0}, {"aabcd", 2}, {"", -1}};
  for (auto [subject, expected] : cases) EXPECT_EQ(find(re, subject), expected) << subject;
}

TEST(RegexPattern, ExecWithVectorGivesGroups) {
  regex_pattern_t re("^\\w+\\@(\\d+)(?:_\\d+)?$", 0, false, nullptr);
  ASSERT_TRUE(re.has_pattern());
  // PCRE uses two thirds of the vector for offset pairs and the rest as workspace, so six ints
  // hold the whole match and one group. In the name below, "12" spans offsets 9 to 11, and the
  // result 2 counts those two pairs.
  int ov[6] = {-7, -7, -7, -7, -7, -7};
  const char* name = "_ext_add@12_1";
  EXPECT_EQ(re.exec(name, static_cast<int>(strlen(name)), ov, 6, 0, 0), 2);
  EXPECT_EQ(ov[2], 9);
  EXPECT_EQ(ov[3], 11);
  // no vector, or size 0: an offset, not a count
  EXPECT_EQ(re.exec(name, static_cast<int>(strlen(name)), nullptr, 6, 0, 0), 0);
  EXPECT_EQ(re.exec(name, static_cast<int>(strlen(name)), ov, 0, 0, 0), 0);
  EXPECT_EQ(re.exec("nope", 4, ov, 6, 0, 0), PCRE_ERROR_NOMATCH);
}

TEST(RegexPattern, StudyAndOptions) {
  regex_pattern_t re("chkstk", PCRE_CASELESS, true, nullptr);
  ASSERT_TRUE(re.has_pattern());
  EXPECT_EQ(find(re, "__CHKSTK"), 2);
  // study data exists only until the next compile
  const char* error = nullptr;
  int offset = 0;
  re.study(nullptr);
  const unsigned char* tables = pcre_maketables();
  re.compile("x", 0, &error, &offset, tables);
  EXPECT_FALSE(re.study_data);
  EXPECT_EQ(find(re, "axb"), 1);
  // A compiled pattern keeps pointing at the tables it was given, so they are freed only after the
  // last match.
  free(const_cast<unsigned char*>(tables));
}

}  // namespace
