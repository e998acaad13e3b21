// The MS printf dialect: directives, widths and the buffer rules.
#include "win32/crt.h"
#include "win32/ms_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using win32::ms_format;

// Pins down the Microsoft printf dialect by comparing complete results. ms_format returns the text
// as a string, while ms_snprintf fills a caller's buffer and returns the full length, or -1 for a
// bad format. _scprintf only counts. The two buffer writers differ when the text does not fit:
// ms_snprintf cuts it and still terminates, whereas _snprintf fills the buffer and leaves the
// terminator out.
TEST(MsFormat, IntegerDirectives) {
  EXPECT_EQ(ms_format("%d %i %u", -5, 42, 4000000000u), "-5 42 4000000000");
  // In this dialect l means 32 bits, even where the platform's own long has 64, so plain int and
  // unsigned arguments are right here.
  EXPECT_EQ(ms_format("%lu %li %lX %08lx", 4294967295u, -7, 0xABCu, 0x1fu), "4294967295 -7 ABC 0000001f");
  EXPECT_EQ(ms_format("%I64X %016I64X %I64u", 0x123456789ABCDEF0ull, 0xFFull, 18446744073709551615ull),
            "123456789ABCDEF0 00000000000000FF 18446744073709551615");
  EXPECT_EQ(ms_format("%I32X %08I32X", 0xDEADBEEFu, 0x12u), "DEADBEEF 00000012");
  EXPECT_EQ(ms_format("%lld %llx", -9000000000ll, 0x1ffffffffull), "-9000000000 1ffffffff");
  // The values wrap to the narrow type: 70000 - 65536 = 4464, 40000 - 65536 = -25536, 300 - 256 =
  // 44 and 200 - 256 = -56.
  EXPECT_EQ(ms_format("%hu %hd %hhu %hhd", 70000, 40000, 300, 200), "4464 -25536 44 -56");
  EXPECT_EQ(ms_format("%zu %Iu %Ix", size_t(1) << 40, size_t(7), size_t(255)), "1099511627776 7 ff");
  EXPECT_EQ(ms_format("%o %#o %#x %#X %#x", 8, 8, 255, 255, 0), "10 010 0xff 0XFF 0");
  EXPECT_EQ(ms_format("%d", INT_MIN), "-2147483648");
  EXPECT_EQ(ms_format("%I64d", LLONG_MIN), "-9223372036854775808");
}

TEST(MsFormat, FlagsWidthPrecision) {
  // The rows cover flags that override each other. A precision cancels zero padding, so 7 in
  // "%06.3d" becomes 007 and then gets three spaces; minus beats zero, and plus beats space.
  // Precision 0 prints no digits for the value 0, except that "%#.0o" keeps one.
  struct row_t {
    const char* fmt;
    int value;
    const char* expected;
  } rows[] = {
      {"[%5d]", 42, "[   42]"},     {"[%-5d]", 42, "[42   ]"},   {"[%05d]", -42, "[-0042]"},
      {"[%+d]", 42, "[+42]"},        {"[% d]", 42, "[ 42]"},      {"[%+ d]", 42, "[+42]"},
      {"[%.3d]", 7, "[007]"},        {"[%6.3d]", -7, "[  -007]"}, {"[%06.3d]", 7, "[   007]"},
      {"[%.0d]", 0, "[]"},           {"[%5.0x]", 0, "[     ]"},   {"[%-05d]", 3, "[3    ]"},
      {"[%#08x]", 0x2a, "[0x00002a]"}, {"[%#.0o]", 0, "[0]"},     {"[%08X]", 0xBEEF, "[0000BEEF]"},
  };
  for (const auto& r : rows) EXPECT_EQ(ms_format(r.fmt, r.value), r.expected) << r.fmt;
}

TEST(MsFormat, StarWidthAndPrecision) {
  EXPECT_EQ(ms_format("%0*X", 8, 0x1234u), "00001234");
  // A negative star width means left-justify in its absolute width, and a negative star precision
  // counts as none given.
  EXPECT_EQ(ms_format("[%*d]", -4, 1), "[1   ]");
  EXPECT_EQ(ms_format("[%-.*s]", 3, "abcdef"), "[abc]");
  EXPECT_EQ(ms_format("[%.*d]", -1, 5), "[5]");
  EXPECT_EQ(ms_format("[%*.*s]", 6, 2, "xyz"), "[    xy]");
}

TEST(MsFormat, CharactersAndTexts) {
  EXPECT_EQ(ms_format("%c%c", 'a', 'B'), "aB");
  EXPECT_EQ(ms_format("[%3c][%-3c]", 'x', 'y'), "[  x][y  ]");
  EXPECT_EQ(ms_format("%s|%5s|%-5s|%.2s", "ab", "ab", "ab", "abc"), "ab|   ab|ab   |ab");
  EXPECT_EQ(ms_format("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(ms_format("[%05s]", "ab"), "[000ab]"); // the MS runtime pads text with zeros too
  EXPECT_EQ(ms_format("%hs", "narrow"), "narrow");
  EXPECT_EQ(ms_format("%%|%d%%", 3), "%|3%");
}

TEST(MsFormat, WideTextInCodePage1252) {
  EXPECT_EQ(ms_format("%S", u"caf\u00e9"), "caf\xe9");
  // The euro sign is byte 0x80 in code page 1252. The literal is split so that the b is not read
  // as a hex digit.
  EXPECT_EQ(ms_format("%ls|%ws", u"a\u20acb", u"x"), "a\x80" "b|x");
  EXPECT_EQ(ms_format("%S", u"\u4e2d\U0001F600!"), "??" "!"); // a surrogate pair is one character
  EXPECT_EQ(ms_format("[%-4.2S]", u"wide"), "[wi  ]");
  EXPECT_EQ(ms_format("%S", static_cast<const char16_t*>(nullptr)), "(null)");
  EXPECT_EQ(ms_format("%C%lc%wc", u'\u00fc', u'\u0153', u'\u4e2d'), "\xfc\x9c?");
}

TEST(MsFormat, PointerAndFloat) {
  EXPECT_EQ(ms_format("%p", reinterpret_cast<void*>(0xabcdef)), "0000000000ABCDEF");
  EXPECT_EQ(ms_format("%.2f %e %g", 3.14159, 1.5, 0.25), "3.14 1.500000e+00 0.25");
  EXPECT_EQ(ms_format("[%8.3f]", -1.0), "[  -1.000]");
  // Infinity is padded with spaces despite the zero flag, since zeros before it would make no
  // number.
  EXPECT_EQ(ms_format("[%08.2f|%-7.1f|%+.0f|%06f]", -3.5, 2.3, 2.0, 1.0 / 0.0), "[-0003.50|2.3    |+2|   inf]");
  EXPECT_EQ(ms_snprintf(nullptr, 0, "%1000000000f", 1.0), 1000000000); // counted, not allocated
}

TEST(MsFormat, BadFormats) {
  char buf[16] = "untouched";
  EXPECT_EQ(ms_snprintf(buf, sizeof buf, "abc%"), -1);
  // A bad format empties the buffer, even though "abc" came before the faulty directive.
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ms_snprintf(nullptr, 0, "%y"), -1);
  int count = 0;
  EXPECT_EQ(ms_snprintf(nullptr, 0, "%n", &count), -1); // %n is disabled, as in the MS runtime
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ms_snprintf(nullptr, 0, nullptr), -1);
}

TEST(MsFormat, BufferRules) {
  char buf[8];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(ms_snprintf(buf, 5, "%s", "abcdefgh"), 8); // whole length, truncated text
  EXPECT_STREQ(buf, "abcd");
  // Size 5 allows four characters and the NUL, so the byte after them must be untouched.
  EXPECT_EQ(buf[5], 'z');
  EXPECT_EQ(ms_snprintf(buf, sizeof buf, "%d", 1234567), 7);
  EXPECT_STREQ(buf, "1234567");
  EXPECT_EQ(ms_snprintf(nullptr, 0, "%08X-%s", 1u, "tail"), 13);
  EXPECT_EQ(ms_snprintf(buf, 1, "xyz"), 3);
  EXPECT_STREQ(buf, "");
  // A width far larger than any buffer is counted, not stored.
  EXPECT_EQ(ms_snprintf(buf, sizeof buf, "%100000000d", 1), 100000000);
  // Only the first seven characters of the padding fit; the digit would come at the far end.
  EXPECT_STREQ(buf, "       ");
}

TEST(Crt, CountingFormatters) {
  EXPECT_EQ(_scprintf("%i", 123456789), 9);
  EXPECT_EQ(_scprintf("%I64X", 0xABCull), 3);
  EXPECT_EQ(_scprintf("bad %"), -1);

  char buf[8];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(_snprintf(buf, 4, "abc"), 3); // fits with its terminator
  EXPECT_STREQ(buf, "abc");
  // Refilled before each call, so a missing terminator shows up as a leftover z.
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(_snprintf(buf, 3, "abc"), 3); // exactly the size: no terminator
  EXPECT_EQ(std::string(buf, 4), "abcz");
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(_snprintf(buf, 2, "abc"), -1); // too long: cut, no terminator
  EXPECT_EQ(std::string(buf, 3), "abz");
  // A null buffer of size 0 asks for the length, so this is 7 and not the -1 of a text that is too
  // long.
  EXPECT_EQ(_snprintf(nullptr, 0, "%s", "measure"), 7);
  EXPECT_EQ(_snprintf(buf, sizeof buf, "%y"), -1);
  EXPECT_STREQ(buf, "");
}
