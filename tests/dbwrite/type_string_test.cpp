/*
 * Pins down the byte forms that type strings are built from: register locations, lengths, names,
 * references and the small bit helpers below them. Expected strings are composed from dt and
 * type_bytes, so a name is checked as its encoded length followed by its text. The cases sit
 * mostly at the limits, and the failing ones also check that a throw leaves the buffer or string
 * as it was.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "dbwrite/arg_location.h"
#include "dbwrite/bit_helpers.h"
#include "dbwrite/dt_buffer.h"
#include "dbwrite/func_arg.h"
#include "dbwrite/not_convertible.h"
#include "dbwrite/type_string.h"

namespace {

std::string dt(uint32_t v) { return std::string(dt_buffer_t(v).view()); }

std::string type_bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

TEST(ArgLocation, MakeArgLocation) {
  // Each register is stored as its number plus one, the first in the low byte and the second in
  // the high one, so 0 and 2 give 0x0301 and a byte of zero means no register. The highest number
  // that fits is 126, stored as 0x7F; one number out of range voids the whole location.
  struct Case { int32_t first, second; uint16_t word; };
  const Case cases[] = {
      {-1, 5, 0},       {0, -1, 0x0001}, {0, 2, 0x0301}, {34, -1, 0x0023},
      {126, 126, 0x7F7F},
      // Numbers that do not fit in 7 bits would wrap into other registers: no location.
      {200, -1, 0}, {127, -1, 0}, {0, 127, 0}, {-5, -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(make_arg_location(c.first, c.second), c.word) << c.first << "," << c.second;
  EXPECT_EQ(arg_location_t(0, 2).word, 0x0301);
}

TEST(ArgLocation, AppendedBytes) {
  // No location is the single byte 0x80. One register is its low byte alone; with two, the second
  // comes first with its top bit set, so 0x0301 becomes 0x83 0x01.
  struct Case { uint16_t word; std::string expected; };
  const Case cases[] = {
      {0, type_bytes({0x80})},
      {0x0001, type_bytes({0x01})},
      {0x0301, type_bytes({0x83, 0x01})},
      {0x0300, type_bytes({0x80})},  // no first register: the second is ignored
  };
  for (const Case& c : cases) {
    type_string_t t;
    arg_location_t loc;
    loc.word = c.word;
    t.append_arg_location(loc);
    EXPECT_EQ(t, c.expected) << std::hex << c.word;
  }
  func_arg_t never_placed;
  EXPECT_TRUE(never_placed.type.empty());
  type_string_t t;
  t.append_arg_location(never_placed.location);
  EXPECT_EQ(t, type_bytes({0x80}));
}

TEST(DtBuffer, LimitsAndEncoding) {
  // An encoded number takes one or two bytes and holds no zero byte, up to the largest value,
  // 0x7FFE.
  for (uint32_t v : {0u, 1u, 0x7Eu, 0x7Fu, 0x80u, 0x3FFFu, 0x7FFEu}) {
    std::string e = dt(v);
    EXPECT_GE(e.size(), 1u) << v;
    EXPECT_LE(e.size(), 2u) << v;
    EXPECT_EQ(e.find('\0'), std::string::npos) << v;
  }
  EXPECT_NE(dt(0x7E), dt(0x7F));
  // The last value would turn into 5 if it were cut to 16 bits before the check.
  for (uint32_t v : {0x7FFFu, 0xFFFFu, 0x10005u}) {
    dt_buffer_t buf;
    try {
      buf.encode(v);
      ADD_FAILURE() << v << " accepted";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "dt value too high");
    }
    EXPECT_EQ(buf.view().size(), 0u) << "buffer changed for " << v;
  }
  array_dim_buffer_t dim;
  dim.encode(0x12345678, 0);
  EXPECT_GE(dim.view().size(), 1u);
  EXPECT_LE(dim.view().size(), 9u);
}

TEST(TypeString, NamesAndReferences) {
  // An empty name is still written, as a zero length, whereas an empty or null reference gives no
  // bytes at all.
  EXPECT_EQ(name_string_t(""), dt(0));
  EXPECT_EQ(name_string_t("abc"), dt(3) + "abc");
  EXPECT_EQ(name_string_t(std::string("ab\0cd", 5)), dt(2) + "ab");  // stops at the zero byte
  EXPECT_TRUE(type_ref_string_t("").empty());
  EXPECT_TRUE(type_ref_string_t(static_cast<const char*>(nullptr)).empty());
  EXPECT_TRUE(type_ref_string_t(std::string("\0x", 2)).empty());
  EXPECT_EQ(type_ref_string_t("x"), "=" + dt(1) + "x");
  EXPECT_EQ(type_ref_string_t(std::string("OLECHAR")), "=" + dt(7) + "OLECHAR");

  type_string_t t;
  // Null and the empty string differ here: null appends nothing, the empty string appends the
  // length zero.
  t.append_name(static_cast<const char*>(nullptr));
  EXPECT_TRUE(t.empty());
  t.append_name("");
  EXPECT_EQ(t, dt(0));

  std::string long_name(0x7FFE, 'n');
  fields_string_t f;
  f.append_name(long_name);
  EXPECT_EQ(f, dt(0x7FFE) + long_name);
  fields_string_t g;
  g.push_back('q');
  EXPECT_THROW(g.append_name(long_name + "n"), std::out_of_range);
  EXPECT_EQ(g, "q");  // nothing appended before the throw
}

TEST(TypeString, AppendKeepsZeroBytes) {
  type_string_t inner;
  inner.push_back(0x0A);
  // A zero byte in the middle shows that appending goes by size and not by terminator: three bytes
  // and two more make five.
  inner.push_back('\0');
  inner.push_back(0x23);
  type_string_t outer;
  outer.append_type(inner).append(std::string("\0\x01", 2));
  EXPECT_EQ(outer, std::string("\x0A\0\x23\0\x01", 5));
  outer.append(inner);
  EXPECT_EQ(outer.size(), 8u);
  // the string's own operations stay usable
  outer.append(2, 'z');
  EXPECT_EQ(outer.substr(8), "zz");
}

TEST(NotConvertible, Text) {
  try {
    throw not_convertible();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "PDB type not losslessly convertible to type_t[] string");
  }
}

TEST(BitHelpers, Tables) {
  EXPECT_EQ(highest_bit(0), 0u);
  EXPECT_EQ(highest_bit(0x12), 0x10u);
  EXPECT_EQ(highest_bit(0xFFFFFFFF), 0x80000000u);
  EXPECT_EQ(highest_bit_index64(0), -1);
  EXPECT_EQ(highest_bit_index64(1), 0);
  EXPECT_EQ(highest_bit_index64((1ull << 40) + 5), 40);
  EXPECT_EQ(highest_bit_index64(~0ull), 63);
  // The last pair leaves the 32-bit range, so the result must be computed in 64 bits; zero stays
  // zero.
  const std::pair<uint64_t, uint64_t> pow2[] = {
      {0, 0}, {1, 1}, {3, 4}, {4, 4}, {5, 8}, {0x80000000, 0x80000000}, {0x80000001, 0x100000000}};
  for (auto [in, out] : pow2) EXPECT_EQ(round_up_pow2(in), out) << in;
}

}  // namespace
