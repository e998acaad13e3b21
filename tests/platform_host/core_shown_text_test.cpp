// Text from files as the terminal and the text dump show it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "zelk/shown_text.h"

namespace {

// Checks the escaping of text for display, first on whole strings and then through a stream buffer
// that passes its output to another. Valid UTF-8, newlines and tabs come through unchanged, and
// other control or stray bytes become \x and two lowercase hex digits. Backslashes already in the
// text are not doubled.
TEST(ShownText, EscapesControlAndNonUtf8BytesOnly) {
  struct Case { std::string text, shown; };
  for (const Case& c : std::initializer_list<Case>{
           {"plain KERNEL32.dll", "plain KERNEL32.dll"},
           {"two\nlines\tand a tab", "two\nlines\tand a tab"},
           {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
           {std::string("nul\0in", 6), "nul\\x00in"},
           {"cr\rdel\x7f", "cr\\x0ddel\\x7f"},
           {"\xff.text", "\\xff.text"},
           {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
           {"C1 \xc2\x9b" "31m", "C1 \\xc2\\x9b31m"},
           {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
           {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
           {"cut \xe2\x82", "cut \\xe2\\x82"},
           {"C:\\x\\app.pdb", "C:\\x\\app.pdb"},
       })
    EXPECT_EQ(zelk::shown_text(c.text), c.shown) << c.text;
}

TEST(ShownText, AStreamKeepsASequenceSplitBetweenWritesWhole) {
  // Declared outside the block so that it outlives the buffer writing into it.
  std::ostringstream to;
  {
    zelk::ShownTextOutput shown(to.rdbuf());
    std::ostream out(&shown);
    // The euro sign is split after its first byte, which must be held back until the other two
    // arrive.
    out << "a \xe2" << "\x82\xac" << " b \x1b" << "\xff";
    out.flush();
    out << "\xe2\x82";  // cut off at the end: passed on escaped when the stream goes
  }
  EXPECT_EQ(to.str(), "a \xe2\x82\xac b \\x1b\\xff\\xe2\\x82");
}

}  // namespace
