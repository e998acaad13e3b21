#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "dbwrite/address_name.h"
#include "fixture_db.h"
#include "plugin/glue/message_stream.h"

namespace {

using namespace dbwrite_test;

class AddressName : public DbwriteTest {
 protected:
  void SetUp() override {
    DbwriteTest::SetUp();
    ASSERT_TRUE(load_fixture("spdelta"));
    host_segment_record_t* seg = segment_named(".lits");
    ASSERT_NE(seg, nullptr);
    lits = seg->start;
  }
  address_t lits = NO_ADDRESS;
};

std::string warning(size_t length, address_t ea, const std::string& name) {
  std::ostringstream s;
  s << "[PDB] WARNING: name truncation(" << length << ") at " << std::hex << std::uppercase;
  s.width(8);
  s.fill('0');
  s << ea << " due to B-tree limitation: " << name << "\n";
  return s.str();
}

TEST_F(AddressName, RefusedInputs) {
  EXPECT_FALSE(set_address_name(0x10, "outside"));
  EXPECT_FALSE(set_address_name(lits, nullptr));
  EXPECT_FALSE(set_address_name(lits, ""));
  EXPECT_EQ(zelk::ui::message_log(), "");
}

// A name another address bears: the address is a copy and gets the first free "<name>_<n>".
TEST_F(AddressName, CopiesOfOneName) {
  const std::string n511(511, 'a');
  const std::string n600(600, 'b');
  struct Case { address_t offset; std::string name; std::string expected; };
  const Case cases[] = {
      {0x00, "taken", "taken"},
      {0x04, "taken", "taken_2"},
      {0x08, "taken", "taken_3"},
      {0x04, "taken", "taken_2"},  // named again: keeps its copy's name
      {0x00, "taken", "taken"},
      {0x0C, "held_2", "held_2"},  // a name of the program that looks like a copy's
      {0x10, "held", "held"},
      {0x14, "held", "held_3"},
      {0x18, "bad name!", "bad_name_"},
      {0x1C, "bad name!", "bad_name__2"},  // the validator's form is the copy's base
      {0x20, n511, n511},
      {0x24, n511, n511.substr(0, 509) + "_2"},  // the number stays whole
      {0x28, n600, n600.substr(0, 511)},
      {0x2C, n600, n600.substr(0, 509) + "_2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_TRUE(set_address_name(lits + c.offset, c.name.c_str()));
    EXPECT_EQ(name_at(lits + c.offset), c.expected);
  }
  // the cut names warn as every cut name does, with the name passed in
  EXPECT_EQ(zelk::ui::message_log(), warning(600, lits + 0x28, n600) + warning(600, lits + 0x2C, n600));
  // an address outside the program stays a refusal, whoever bears the name
  EXPECT_FALSE(set_address_name(0x10, "taken"));
}

TEST_F(AddressName, TruncationAndWarning) {
  std::string n511(511, 'a');
  EXPECT_TRUE(set_address_name(lits, n511.c_str()));
  EXPECT_EQ(name_at(lits), n511);
  EXPECT_EQ(zelk::ui::message_log(), "");

  // Cut to 511; the warning shows the length in decimal each time, and the full name.
  std::string n512 = std::string(511, 'b') + "c";
  std::string n600 = std::string(599, 'd') + "e";
  EXPECT_TRUE(set_address_name(lits + 0x10, n512.c_str()));
  EXPECT_TRUE(set_address_name(lits + 0x20, n600.c_str()));
  EXPECT_EQ(name_at(lits + 0x10), n512.substr(0, 511));
  EXPECT_EQ(name_at(lits + 0x20), n600.substr(0, 511));
  EXPECT_EQ(zelk::ui::message_log(), warning(512, lits + 0x10, n512) + warning(600, lits + 0x20, n600));

  // the stream is left as it was found
  message_stream << 255 << '\n';
  EXPECT_EQ(zelk::ui::message_log().substr(zelk::ui::message_log().size() - 4), "255\n");
}

TEST_F(AddressName, ValidatorRetry) {
  EXPECT_TRUE(set_address_name(lits, "bad name!"));
  EXPECT_EQ(name_at(lits), "bad_name_");

  // a long refused name: given corrected, the warning still shows the name passed in
  std::string long_bad = "x y" + std::string(600, 'z');
  EXPECT_TRUE(set_address_name(lits + 0x10, long_bad.c_str()));
  EXPECT_EQ(name_at(lits + 0x10), "x_y" + std::string(508, 'z'));
  EXPECT_EQ(zelk::ui::message_log(), warning(603, lits + 0x10, long_bad));
}

TEST_F(AddressName, StringLiteralSymbols) {
  // 8-bit text longer than its UTF-16 reading; UTF-16 text; both readings alike.
  struct Case { address_t offset; const char* name; int string_type; };
  const Case cases[] = {
      {0x00, "??_C@_0N@ABCDEFGH@hello?5world?$CB?$AA@", 0},
      {0x10, "??_C@_1BA@ABCDEFGH@?$AAa?$AAb?$AAc?$AAd?$AAe?$AAf?$AAg?$AA?$AA@", 3},
      {0x20, "??_C@_01ABCDEFGH@A?$AA@", 0},
  };
  for (const Case& c : cases) {
    address_t ea = lits + c.offset;
    address_size_t narrow = host_string_literal_length(ea, 0, 0);
    address_size_t wide = host_string_literal_length(ea, 3, 0);
    if (c.offset == 0x20) {
      ASSERT_EQ(narrow, wide);  // the tie really is one
    }
    ASSERT_EQ(wide > narrow ? 3 : 0, c.string_type) << c.name;

    EXPECT_TRUE(set_address_name(ea, c.name));
    EXPECT_EQ(name_at(ea), c.name);
    item_flags_t flags = host_get_flags(ea);
    EXPECT_EQ(flags & (HOST_FF_CLASS_MASK | HOST_FF_WIDTH_MASK), HOST_FF_DATA | HOST_DT_STRING << 28)
        << c.name;
    host_operand_info_t info{};
    ASSERT_TRUE(host_get_operand_info(ea, 0, &info));
    EXPECT_EQ(info.string_type, static_cast<uint32_t>(c.string_type)) << c.name;
  }
  // an ordinary name makes no literal
  EXPECT_TRUE(set_address_name(lits + 0x22, "plain"));
  EXPECT_NE(host_get_flags(lits + 0x22) & HOST_FF_WIDTH_MASK, HOST_DT_STRING << 28);
}

// A literal ends where the next named address begins, whichever of the two is named first:
// "&" is not made a UTF-16 "&^", and the "^" is not lost under it.
TEST_F(AddressName, LiteralsBackToBack) {
  const char* amp = "??_C@_01HNPIGOCE@?$CG?$AA@";
  const char* caret = "??_C@_01JKBOJNNK@?$FO?$AA@";
  ASSERT_EQ(host_string_literal_length(lits + 0x24, 3, 0), 4u);  // the UTF-16 reading runs over "^"
  struct Order { address_t first, second; const char* first_name; const char* second_name; };
  const Order orders[] = {{lits + 0x24, lits + 0x26, amp, caret}, {lits + 0x2C, lits + 0x2A, "??_C@_01ABCDEFGH@?$FO?$AA@", "??_C@_01HGFEDCBA@?$CG?$AA@"}};
  for (const Order& o : orders) {
    EXPECT_TRUE(set_address_name(o.first, o.first_name));
    EXPECT_TRUE(set_address_name(o.second, o.second_name));
    for (address_t ea : {std::min(o.first, o.second), std::max(o.first, o.second)}) {
      EXPECT_EQ(host_get_flags(ea) & (HOST_FF_CLASS_MASK | HOST_FF_WIDTH_MASK | HOST_FF_TAIL),
                HOST_FF_DATA | HOST_DT_STRING << 28)
          << std::hex << ea;
      EXPECT_EQ(host_item_end(ea), ea + 2) << std::hex << ea;
      host_operand_info_t info{};
      ASSERT_TRUE(host_get_operand_info(ea, 0, &info));
      EXPECT_EQ(info.string_type, 0u) << std::hex << ea;
    }
  }
  // A plain name inside a literal ends it there too.
  EXPECT_TRUE(set_address_name(lits, "??_C@_0N@ABCDEFGH@hello?5world?$CB?$AA@"));
  EXPECT_TRUE(set_address_name(lits + 6, "world"));
  EXPECT_EQ(host_item_end(lits), lits + 6);
}

TEST_F(AddressName, SanitizeName) {
  std::string out = "old";
  EXPECT_FALSE(sanitize_name(nullptr, out));
  EXPECT_EQ(out, "");
  out = "old";
  EXPECT_FALSE(sanitize_name("", out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(sanitize_name("9 lives", out));
  EXPECT_EQ(out, "__lives");
  EXPECT_TRUE(sanitize_name("fine", out));
  EXPECT_EQ(out, "fine");
}

}  // namespace
