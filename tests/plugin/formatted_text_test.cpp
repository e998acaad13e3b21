/*
 * Exercises the text helpers: printf-style formatting into strings and exceptions, conversion of
 * wide text to the code page, and insertion of wide text and numbers into streams. The formatting
 * helpers depend on the global host_format_offset, so the main formatting test runs with both 0
 * and -1 and expects equal results. The fixture puts that global back afterwards. The conversion
 * and stream tests use plain local buffers and streams and need no fixture.
 */
#include "plugin/glue/formatted_text.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "plugin_fixture.h"

namespace {

class FormattedText : public PluginTest {
protected:
  void TearDown() override {
    // Restored before the base class tears down, so that the plug-in does not run on with a test's
    // value.
    host_format_offset = saved_;
    PluginTest::TearDown();
  }
  // Read when the fixture object is constructed, which is before the test body can change the
  // global.
  int32_t saved_ = host_format_offset;
};

// The first argument is the reference count and the second the host's. One character more gives 1
// and equal counts give 0. A host count of zero or below gives -1 and not the difference, and a
// failed reference count gives 0.
TEST(HostFormatCalibration, OffsetFromTheTwoCounts) {
  EXPECT_EQ(host_format_offset_for(9, 10), 1);
  EXPECT_EQ(host_format_offset_for(9, 9), 0);
  EXPECT_EQ(host_format_offset_for(9, 0), -1);
  EXPECT_EQ(host_format_offset_for(9, -1), -1);
  EXPECT_EQ(host_format_offset_for(-1, 5), 0);
}

TEST_F(FormattedText, OurHostCountsLikeTheRuntimeLibrary) { EXPECT_EQ(host_format_offset, 0); }

TEST_F(FormattedText, AssignAndAppendInBothFormatters) {
  // Each value of the offset must lead to the same text and the same count.
  for (int32_t offset : {0, -1}) {
    host_format_offset = offset;
    std::string s = "old";
    int32_t n = assign_format(s, "%s(...) returned %08lX", "IDiaSymbol::findChildren", 5u);
    EXPECT_EQ(s, "IDiaSymbol::findChildren(...) returned 00000005") << offset;
    EXPECT_EQ(n, static_cast<int32_t>(s.size()));
    // Mixes what formatters tend to differ in: the Win32 prefix I64, a left-aligned field, and a
    // width taken from the arguments, where 8 turns BEEF into 0000BEEF.
    n = assign_format(s, "%I64X|%hu|%-4s|%0*X", 0x123456789ABull, 7, "ab", 8, 0xBEEFu);
    EXPECT_EQ(s, "123456789AB|7|ab  |0000BEEF");
    EXPECT_EQ(n, static_cast<int32_t>(s.size()));

    s = "head";
    EXPECT_EQ(append_format(s, " %i", -12), 4) << "the appended length alone";
    EXPECT_EQ(s, "head -12");
    EXPECT_EQ(append_format(s, ""), 0);
    EXPECT_EQ(s, "head -12");
    EXPECT_EQ(append_format(s, nullptr), -1);
    EXPECT_EQ(s, "head -12") << "a null format leaves the text";
    EXPECT_EQ(assign_format(s, nullptr), -1);
    EXPECT_EQ(s, "") << "assign empties first";
    EXPECT_EQ(assign_format(s, ""), 0);
    EXPECT_EQ(make_formatted(nullptr), "");
  }
}

// %n is refused with a negative count. As with a null format, append keeps the old text while
// assign has already emptied it.
TEST_F(FormattedText, BadFormatGivesTheCountAndNoText) {
  std::string s = "kept";
  EXPECT_LT(append_format(s, "%n"), 0);
  EXPECT_EQ(s, "kept");
  EXPECT_LT(assign_format(s, "%n"), 0);
  EXPECT_EQ(s, "");
}

TEST_F(FormattedText, FmtException) {
  try {
    throw fmt_exception("msg(...) returned %i (should be %i)", -1, 4095);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "msg(...) returned -1 (should be 4095)");
  }
  EXPECT_STREQ(fmt_exception(nullptr).what(), "");
}

// Results count the terminator, so three characters need a size of 4. Given length 3 and size 3,
// the terminator takes the place of 'c': the result is 0 and "ab" remains. With length -1 and size
// 3 the conversion fails too, but there only termination is promised.
TEST(WideToNarrow, ResultsByFitAndTerminator) {
  struct Case {
    int32_t length;
    uint32_t size;
    int32_t result;
    const char* buffer; // null: whatever, so long as it is terminated within the size
  };
  const Case cases[] = {
      {-1, 4, 4, "abc"}, {3, 4, 4, "abc"}, {3, 3, 0, "ab"}, {-1, 3, 0, nullptr}, {2, 10, 3, "ab"},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(wide_to_narrow(u"abc", c.length, buffer, c.size, 0x220, "?", false), c.result)
        << c.length << " into " << c.size;
    // The buffer was filled with 'z', so a NUL within the size must have been written by the call.
    EXPECT_LT(strnlen(buffer, c.size), c.size);
    if (c.buffer) {
      EXPECT_STREQ(buffer, c.buffer) << c.length << " into " << c.size;
    }
  }
  char buffer[4] = "zzz";
  EXPECT_EQ(wide_to_narrow(u"abc", -1, nullptr, 4, 0x220, "?", false), 0);
  EXPECT_EQ(wide_to_narrow(u"abc", -1, buffer, 0, 0x220, "?", false), 0);
  EXPECT_STREQ(buffer, "zzz") << "size 0 writes nothing";
  // A null text still empties a buffer that has room.
  EXPECT_EQ(wide_to_narrow(nullptr, -1, buffer, 4, 0x220, "?", false), 0);
  EXPECT_STREQ(buffer, "");
}

// Seven characters and the NUL make 8, with the Chinese one replaced by the default. When the last
// argument is true, such a replacement makes the result -1.
TEST(WideToNarrow, CharactersTheCodePageLacksBecomeQuestionMarks) {
  char buffer[16];
  EXPECT_EQ(wide_to_narrow(u"caf\u00E9 \u4E2D\u20AC", -1, buffer, sizeof buffer, 0x220, "?", false), 8);
  EXPECT_STREQ(buffer, "caf\xE9 ?\x80");
  EXPECT_EQ(wide_to_narrow(u"a\u4E2Db", -1, buffer, sizeof buffer, 0x220, "?", true), -1);
  EXPECT_STREQ(buffer, "a?b") << "the converted text stays";
}

TEST(WriteWide, InsertsLikeACString) {
  std::ostringstream out;
  EXPECT_EQ(write_wide(out, nullptr, -1), 0);
  EXPECT_EQ(write_wide(out, u"abc", 0), 0);
  EXPECT_EQ(write_wide(out, u"", -1), 0);
  out.width(10);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(out.width(), 10) << "nothing inserted: the width stays";

  out.setf(std::ios::left, std::ios::adjustfield);
  out.fill('.');
  // The return value counts the three converted characters and not the seven fill characters that
  // complete the field of 10. As with a C string, the insertion uses up the width.
  EXPECT_EQ(write_wide(out, u"a\u4E2Dc", -1), 3);
  EXPECT_EQ(out.str(), "a?c.......");
  EXPECT_EQ(out.width(), 0);
}

// The base and letter case set by one insertion stay on the stream, which is why the plain 255
// prints as FF. The field covers the digits alone: with a prefix, a width of 8 gives ten
// characters.
TEST(PutNumericFormat, FieldPrefixAndLastingFlags) {
  const auto address = std::ios::hex | std::ios::uppercase | std::ios::right;
  std::ostringstream out;
  out << numeric_format_t(0x4012AB, address, {}, 8, false, '0') << ' ' << 255;
  EXPECT_EQ(out.str(), "004012AB FF") << "hex and upper case stay in force";

  out.str("");
  out << numeric_format_t(255, address, {}, 8, true, '0');
  EXPECT_EQ(out.str(), "0x000000FF") << "the prefix stands outside the field";

  out.str("");
  // Octal shows its prefix as a leading zero, while decimal has none to show even when asked.
  out << numeric_format_t(8, std::ios::oct, {}, 0, true, ' ') << '|'
      << numeric_format_t(8, std::ios::dec, {}, 3, true, '*');
  EXPECT_EQ(out.str(), "010|**8");

  out.str("");
  out.width(4);
  out.fill('-');
  // The fill '0' given here is ignored too, because it belongs to a field that was not requested.
  out << numeric_format_t(5, {}, {}, 0, false, '0');
  EXPECT_EQ(out.str(), "---5") << "width 0 without prefix keeps the stream's width and fill";
}

// The index is the size minus one, which has no meaning for an empty text; that case throws
// instead.
TEST(LastCharIndex, OfOneAndOfNone) {
  EXPECT_EQ(last_char_index("a"), 0u);
  EXPECT_EQ(last_char_index("abc"), 2u);
  try {
    last_char_index("");
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "container is empty");
  }
}

} // namespace
