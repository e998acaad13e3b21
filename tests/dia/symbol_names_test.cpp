// The text holder and the names derived from a record.
#include <gtest/gtest.h>

#include <cstring>

#include "dia/bstr_holder.h"
#include "dia/dia_symbol.h"
#include "dia_test_support.h"

namespace {

using DIA::DiaSymbol;

// Builds a record by hand, without a DIA symbol behind it. Bit 4 is the presence bit of the name,
// so it is set together with the text and left clear for a null name.
DiaSymbol named(const char16_t* name, DWORD id) {
  DiaSymbol record;
  record.symIndexId = id;
  if (name) {
    record.name = bstr_holder_t(SysAllocString(name));
    record.presence_bits.set(4);
  }
  return record;
}

class SymbolNames : public dia_test::PluginLoaded {};

// Only the exact names "__formal" and "__unnamed" get the id appended, as "$" and eight lowercase
// hex digits: id 42 is 0x2a, giving "__unnamed$0000002a". Another case or a longer name stays as
// it is. The same cases go through display_name() and copy_display_name(), which must agree.
TEST_F(SymbolNames, DisplayNames) {
  struct name_case {
    const char16_t* name;
    DWORD id;
    const char* expected;
  } cases[] = {
      {nullptr, 5, ""},
      {u"__formal", 0x1A, "__formal$0000001a"},
      {u"__unnamed", 42, "__unnamed$0000002a"},
      {u"__unnamed", 0xBCDEF012u, "__unnamed$bcdef012"},
      {u"__Unnamed", 42, "__Unnamed"},
      {u"__unnamed_1", 42, "__unnamed_1"},
      {u"caf\u00E9", 1, "caf\xE9"},
      {u"x\u4E2Dy", 1, "x?y"},
  };
  for (const name_case& c : cases) {
    const DiaSymbol record = named(c.name, c.id);
    EXPECT_EQ(record.display_name(), c.expected);
    char buffer[64];
    const int32_t n = record.copy_display_name(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.expected);
    // The result counts the characters written, without the closing NUL.
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.expected)));
  }
}

// A null buffer or a size of 0 gives -1 and writes nothing. Otherwise the text is cut to size - 1
// characters and closed with a NUL: size 3 leaves "na" and returns 2, and size 1 leaves only the
// NUL and returns 0.
TEST_F(SymbolNames, CopyDisplayNameBounds) {
  const DiaSymbol plain = named(u"name", 1);
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(plain.copy_display_name(buffer, 0), -1);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(plain.copy_display_name(nullptr, 8), -1);
  EXPECT_EQ(plain.copy_display_name(buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(plain.copy_display_name(buffer, 3), 2);
  EXPECT_STREQ(buffer, "na");
  // A cut anonymous name: the result is what the buffer holds, never the full length.
  const DiaSymbol formal = named(u"__formal", 0x1A);
  // The full name "__formal$0000001a" has 17 characters; the 8 bytes hold 7 of them and the NUL.
  EXPECT_EQ(formal.copy_display_name(buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "__forma");
  EXPECT_EQ(named(nullptr, 1).copy_display_name(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

// A null text and an empty one read the same once narrowed, and only is_null() tells them apart.
// Code that depends on the difference has to ask before copying, since a copy of null is empty.
TEST(BstrHolder, NullIsNotEmpty) {
  bstr_holder_t null;
  bstr_holder_t empty(SysAllocString(u""));
  EXPECT_TRUE(null.is_null());
  EXPECT_FALSE(empty.is_null());
  EXPECT_EQ(null.to_string(), "");
  EXPECT_EQ(empty.to_string(), "");
  char buffer[4] = "abc";
  EXPECT_EQ(null.to_buffer(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(null.to_buffer(buffer, 0), -1);
  // Copies: exact length, null becomes empty; assignment of the same pointer does nothing.
  const bstr_holder_t copy_of_null(null);
  EXPECT_FALSE(copy_of_null.is_null());
  bstr_holder_t text(SysAllocStringLen(u"a\0b", 3));
  const bstr_holder_t copy(text);
  // The length counts the embedded NUL, so the copy was made by length and not by searching for
  // the end.
  EXPECT_EQ(copy.length(), 3u);
  // The copy has its own allocation, so each holder can free its text independently.
  EXPECT_NE(copy.get(), text.get());
  BSTR before = text.get();
  text = text;
  EXPECT_EQ(text.get(), before);
  // The narrow form stops at the first NUL.
  EXPECT_EQ(copy.to_string(), "a");
  text.clear();
  EXPECT_TRUE(text.is_null());
}

TEST(BstrHolder, NarrowTextIsMeasuredFirst) {
  // Every UTF-16 unit outside the page becomes one "?"; a pair is one character.
  EXPECT_EQ(narrow_text(u"\U0001F600z"), "?z");
  EXPECT_EQ(narrow_text(nullptr), "");
  // Far longer than an ordinary symbol name, so cutting the text to a short fixed buffer would
  // show.
  const std::u16string long_name(3000, u'\u00FC');
  EXPECT_EQ(narrow_text(long_name.c_str()), std::string(3000, '\xFC'));
}

// The two routes have to give the same text for ASCII. The others show why a text with one unit
// past ASCII cannot be converted unit by unit: "e" followed by U+0301 joins into the single byte
// E9, so five units become four bytes.
TEST(BstrHolder, NarrowTextOfAsciiAndOfTheRestAgree) {
  // ASCII is copied as it is; a text with one unit past it goes through the page whole.
  const struct {
    const char16_t* text;
    std::string narrow;
  } cases[] = {
      {u"", ""},
      {u"sqlite3VdbeMemRelease", "sqlite3VdbeMemRelease"},
      {u"\x01 \x7F~", "\x01 \x7F~"},
      {u"caf\u00E9", "caf\xE9"},
      {u"cafe\u0301", "caf\xE9"},
      {u"x\u20ACy", "x\x80y"},
      {u"x\u0080y", "x?y"},
  };
  for (const auto& c : cases) EXPECT_EQ(narrow_text(c.text), c.narrow) << c.narrow;
  const std::u16string long_ascii(3000, u'x');
  EXPECT_EQ(narrow_text(long_ascii.c_str()), std::string(3000, 'x'));
}

// The tables differ in how they answer an unknown number. The machine type gives a fixed text,
// tag, location and data kind give the number as unpadded uppercase hex (31 becomes "0x1F"), and
// the register gives null, which callers must check before using it as a string.
TEST(SymbolNamesTables, MachineTypesAndForwarders) {
  DiaSymbol record;
  const struct {
    DWORD type;
    const char* name;
  } machines[] = {{0, "Unknown"}, {0x14C, "I386"}, {0x1A3, "SH3 DSP"}, {0x8664, "AMD64"},
                  {0xC0EE, "CEE"}, {0xFFFF, "<unknown>"}, {0x14D, "<unknown>"}};
  for (const auto& m : machines) {
    record.machineType = m.type;
    EXPECT_STREQ(record.machine_type_name(), m.name) << m.type;
  }
  record.symTag = 31;
  record.locationType = 11;
  record.dataKind = 3;
  record.registerId = 17;
  EXPECT_EQ(record.symtag_name(), "0x1F");
  EXPECT_EQ(record.location_type_name(), "0xB");
  EXPECT_EQ(record.data_kind_name(), "Param");
  EXPECT_STREQ(record.register_name(), "eax");
  record.registerId = 100000;
  EXPECT_EQ(record.register_name(), nullptr);
}

} // namespace
