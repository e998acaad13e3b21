// Code page 1252 conversions with the Win32 conventions.
#include "win32/errors.h"
#include "win32/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Converts the whole text (with its NUL) the way the plug-in does: flags 0x220, default "?".
std::string narrow(const char16_t* text, BOOL* used = nullptr, int size = 64) {
  char buf[64];
  std::memset(buf, 'z', sizeof buf);
  int n = WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK | WC_SEPCHARS, text, -1, buf, size, "?", used);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("<fail>");
}

} // namespace

TEST(CodePage, WideToAnsi) {
  struct row_t {
    const char16_t* wide;
    std::string ansi;
    BOOL used;
  } rows[] = {
      {u"plain", std::string("plain\0", 6), FALSE},
      {u"caf\u00e9 \u20ac\u2122\u0178", std::string("caf\xe9 \x80\x99\x9f\0", 9), FALSE},
      {u"\u0081\u008d", std::string("\x81\x8d\0", 3), FALSE}, // the holes of the page map to themselves
      {u"\u4e2d\u6587", std::string("??\0", 3), TRUE},
      {u"a\U0001F600b", std::string("a?b\0", 4), TRUE},        // a surrogate pair is one character
      {u"\xd800x", std::string("?x\0", 3), TRUE},              // a lone surrogate
      {u"e\u0301 n\u0303", std::string("\xe9 \xf1\0", 4), FALSE}, // composed where 1252 has the letter
      {u"q\u0301", std::string("q?\0", 3), TRUE},              // no precomposed form: the mark stays apart
  };
  for (const auto& r : rows) {
    BOOL used = 2;
    EXPECT_EQ(narrow(r.wide, &used), r.ansi);
    EXPECT_EQ(used, r.used);
  }
}

TEST(CodePage, SizesAndFailures) {
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", 3, nullptr, 0, nullptr, nullptr), 3);
  char buf[4] = {'z', 'z', 'z', 'z'};
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abcd", -1, buf, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abcd", 4, buf, 4, nullptr, nullptr), 4); // fits, no NUL
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"x", 0, buf, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, nullptr, -1, buf, 4, nullptr, nullptr), 0);
  BOOL used;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"x", -1, buf, 4, nullptr, &used), 0); // UTF-8 takes no default
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4e2d", 1, buf, 4, "#", nullptr), 1);
  EXPECT_EQ(buf[0], '#');
}

TEST(CodePage, AnsiAndUtf8ToWide) {
  char16_t buf[16];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80\x9f\xe9", -1, buf, 16), 4);
  EXPECT_EQ(std::u16string(buf, 3), u"\u20ac\u0178\u00e9");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xe2\x82\xac\xf0\x9f\x98\x80", 7, buf, 16), 3);
  EXPECT_EQ(std::u16string(buf, 3), u"\u20ac\U0001F600");
  EXPECT_EQ(win32::utf16_from_utf8("\xc3("), u"\ufffd(");
  EXPECT_EQ(win32::utf8_from_utf16(u"\u00e9"), "\xc3\xa9");
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, buf, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// A file path is bytes: whatever it holds, well-formed UTF-8 or not, comes back byte for byte,
// and its well-formed part reads as the text it is.
TEST(CodePage, PathsComeBackByteForByte) {
  for (const std::string& path : {std::string("/tmp/plain/app.pdb"), std::string("/tmp/caf\xc3\xa9/app.pdb"),
                                  std::string("/tmp/na\xffme\xe9/re\xfenamed.pdb"), std::string("\xc3(\xe2\x82/\x80\xbf"),
                                  std::string("/tmp/\xed\xa0\x80/surrogate.pdb"), std::string("\xf0\x9f\x98\x80\xf8")})
    EXPECT_EQ(win32::path_from_utf16(win32::utf16_from_path(path)), path);
  EXPECT_EQ(win32::utf16_from_path("caf\xc3\xa9"), u"caf\u00e9");
  EXPECT_EQ(win32::utf16_from_path("a\xff"), u"a\xdcff");
  // A lone surrogate that stands for no byte is no path byte.
  EXPECT_EQ(win32::path_from_utf16(u"a\xdc10"), "a\xef\xbf\xbd");
}
