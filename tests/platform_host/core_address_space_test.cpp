// Addresses, byte values, flag words and items.
#include <gtest/gtest.h>

#include "core/database.h"
#include "zelk/host_bytes.h"
#include "zelk/host_names.h"
#include "zelk/host_session.h"

namespace {

using zelk::db;

class AddressSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelk::new_database();
    db().add_segment(0x1000, 0x1100, ".text", "CODE", HOST_SEG_CODE);
    db().add_segment(0x2000, 0x2100, ".data", "DATA", HOST_SEG_DATA);
  }
  zelk::AddressSpace& space() { return db().space(); }
};

TEST_F(AddressSpaceTest, RangesMergeAndBytesMayLackValues) {
  space().enable(0x1100, 0x1200);  // touches .text: one range
  space().enable(0x10F0, 0x1110);  // inside: nothing changes
  auto r = space().ranges();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].start, 0x1000u);
  EXPECT_EQ(r[0].end, 0x1200u);

  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(space().put_bytes(0x10FE, bytes), 3u);
  EXPECT_EQ(host_get_flags(0x10FF), HOST_FF_VALUE | 2u);
  EXPECT_EQ(host_get_flags(0x1180), 0u) << "exists, no value";
  EXPECT_TRUE(space().is_enabled(0x1180));
  EXPECT_EQ(host_get_flags(0x5000), 0u);
  EXPECT_FALSE(space().is_enabled(0x5000));
  // A read stops at the first byte without value.
  uint8_t out[8] = {};
  EXPECT_EQ(host_get_bytes(0x10FE, out, sizeof out), 3u);
  // Writing past the end of a range writes what exists.
  const uint8_t four[] = {9, 9, 9, 9};
  EXPECT_EQ(space().put_bytes(0x20FE, four), 2u);
  EXPECT_FALSE(space().put_byte(0x3000, 1));
}

TEST_F(AddressSpaceTest, ItemsHaveHeadsTailsAndDoNotOverlap) {
  ASSERT_TRUE(host_create_data(0x2010, HOST_FF_DATA | HOST_DT_DWORD << 28, 4, NO_NODE));
  EXPECT_EQ(host_get_flags(0x2010) & ~0x1FFu, HOST_FF_DATA | HOST_DT_DWORD << 28);
  EXPECT_EQ(host_get_flags(0x2011) & HOST_FF_CLASS_MASK, HOST_FF_TAIL);
  EXPECT_EQ(host_item_head(0x2013), 0x2010u);
  EXPECT_EQ(host_item_end(0x2011), 0x2014u);
  EXPECT_EQ(host_item_end(0x2020), 0x2021u) << "an unknown byte is an item of one byte";
  EXPECT_FALSE(host_create_data(0x2012, HOST_FF_DATA, 4, NO_NODE)) << "overlaps the dword";
  EXPECT_FALSE(host_create_data(0x200E, HOST_FF_DATA | HOST_DT_DWORD << 28, 4, NO_NODE));
  EXPECT_FALSE(host_create_data(0x20FE, HOST_FF_DATA | HOST_DT_DWORD << 28, 4, NO_NODE)) << "runs out of the range";
  // Size 0 takes the element size; a code class in the flags still makes data.
  ASSERT_TRUE(host_create_data(0x2020, HOST_FF_CODE | HOST_DT_WORD << 28, 0, NO_NODE));
  EXPECT_EQ(host_item_end(0x2020), 0x2022u);
  EXPECT_EQ(host_get_flags(0x2020) & HOST_FF_CLASS_MASK, HOST_FF_DATA);

  EXPECT_EQ(host_next_head(0x2000, 0x3000), 0x2010u);
  EXPECT_EQ(host_next_head(0x2010, 0x3000), 0x2020u);
  EXPECT_EQ(host_next_head(0x2010, 0x2020), NO_ADDRESS) << "below max only";
  EXPECT_EQ(host_prev_head(0x2020, 0), 0x2010u);
  EXPECT_EQ(host_prev_head(0x2010, 0), NO_ADDRESS);
  EXPECT_EQ(host_prev_head(0x2020, 0x2011), NO_ADDRESS) << "at or above min only";
}

TEST_F(AddressSpaceTest, UndefineRemovesWholeItemsAndKeepsAddressBits) {
  const uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  space().put_bytes(0x2000, bytes);
  ASSERT_TRUE(host_create_data(0x2000, HOST_FF_DATA | HOST_DT_QWORD << 28, 8, NO_NODE));
  ASSERT_TRUE(host_set_name(0x2000, "g_value", 0));
  host_undefine_range(0x2006, 1, 0);  // a tail byte: the whole qword goes
  EXPECT_FALSE(space().is_head(0x2000));
  EXPECT_EQ(host_get_flags(0x2000), HOST_FF_VALUE | HOST_FF_NAME | 0x11u);
  EXPECT_EQ(host_get_flags(0x2007), HOST_FF_VALUE | 0x88u);
  EXPECT_EQ(host_next_head(0x1FFF, NO_ADDRESS), NO_ADDRESS);
}

TEST_F(AddressSpaceTest, ElementSizesFollowTheWidthCode) {
  struct Case { uint32_t width; address_size_t size; };
  for (Case c : {Case{HOST_DT_BYTE, 1}, {HOST_DT_WORD, 2}, {HOST_DT_DWORD, 4}, {HOST_DT_QWORD, 8},
                 {HOST_DT_TBYTE, 10}, {HOST_DT_OWORD, 16}, {HOST_DT_FLOAT, 4}, {HOST_DT_DOUBLE, 8},
                 {HOST_DT_STRING, 0}, {0xF, 0}})
    EXPECT_EQ(host_data_element_size(HOST_FF_DATA | c.width << 28, nullptr), c.size) << c.width;
  EXPECT_EQ(host_number_flags(), 0x01100000u);
  EXPECT_TRUE(host_operand_is_offset(0x00500000u, 0));
  EXPECT_FALSE(host_operand_is_offset(0x00500000u, 1));
  EXPECT_TRUE(host_operand_is_offset(0x05000000u, 1));
  EXPECT_FALSE(host_operand_is_offset(0x05500000u, -1));
}

TEST_F(AddressSpaceTest, StringLiteralsPickTheLongerReading) {
  const char narrow[] = "hello world";       // 12 bytes with the NUL
  const char16_t wide[] = u"wide text";      // 20 bytes with the NUL
  space().put_bytes(0x2000, {reinterpret_cast<const uint8_t*>(narrow), sizeof narrow});
  space().put_bytes(0x2040, {reinterpret_cast<const uint8_t*>(wide), sizeof wide});
  EXPECT_EQ(host_string_literal_length(0x2000, 0, 0), 12u);
  EXPECT_EQ(host_string_literal_length(0x2000, 3, 0), 0u) << "\"he\" is no Latin-1 character";
  EXPECT_EQ(host_string_literal_length(0x2040, 0, 0), 2u);
  EXPECT_EQ(host_string_literal_length(0x2040, 3, 0), 20u);
  EXPECT_EQ(host_string_literal_length(0x2080, 0, 0), 0u) << "bytes without value";
  EXPECT_EQ(host_string_literal_length(0x2000, 7, 0), 0u) << "unknown string type";

  ASSERT_TRUE(host_make_string_literal(0x2040, 0, 3));
  EXPECT_EQ(host_item_end(0x2040), 0x2054u);
  EXPECT_EQ(host_get_flags(0x2040) >> 28, HOST_DT_STRING);
  host_operand_info_t oi{};
  ASSERT_TRUE(host_get_operand_info(0x2040, 0, &oi));
  EXPECT_EQ(oi.string_type, 3u);

  // An item ends a literal, and a literal never goes over an instruction.
  space().put_bytes(0x1000, {reinterpret_cast<const uint8_t*>(narrow), sizeof narrow});
  ASSERT_TRUE(space().make_item(0x1004, 2, HOST_FF_CODE, 0));
  EXPECT_EQ(host_string_literal_length(0x1000, 0, 0), 4u);
  EXPECT_FALSE(host_make_string_literal(0x1000, 12, 0));
  EXPECT_TRUE(host_make_string_literal(0x1000, 0, 0));
  EXPECT_EQ(host_item_end(0x1000), 0x1004u);
  EXPECT_TRUE(space().is_head(0x1004));
}

TEST_F(AddressSpaceTest, CommentsAndExtraLinesSetTheirFlags) {
  ASSERT_TRUE(host_set_comment(0x1000, "first", 0));
  ASSERT_TRUE(host_set_comment(0x1000, "shared", 1));
  EXPECT_STREQ(host_get_comment(0x1000, 0), "first");
  EXPECT_STREQ(host_get_comment(0x1000, 1), "shared");
  EXPECT_TRUE(host_get_flags(0x1000) & HOST_FF_COMMENT);
  host_set_comment(0x1000, "", 0);
  host_set_comment(0x1000, nullptr, 1);
  EXPECT_EQ(host_get_comment(0x1000, 0), nullptr);
  EXPECT_FALSE(host_get_flags(0x1000) & HOST_FF_COMMENT);
  EXPECT_FALSE(host_set_comment(0x9000, "nowhere", 0));

  host_add_extra_line(0x1002, 1, "line %u of %s", 7u, "a.c");
  host_add_extra_line(0x1002, 0, "%I64X", 0x123456789ABCull);
  EXPECT_TRUE(host_get_flags(0x1002) & HOST_FF_LINE);
  ASSERT_NE(db().comments().lines(0x1002, true), nullptr);
  EXPECT_EQ(db().comments().lines(0x1002, true)->at(0), "line 7 of a.c");
  EXPECT_EQ(db().comments().lines(0x1002, false)->at(0), "123456789ABC");
}

TEST_F(AddressSpaceTest, ProgramMembershipAndSegmentTypes) {
  db().add_segment(0x3000, 0x3010, "extern", "XTRN", HOST_SEG_XTRN);
  EXPECT_TRUE(host_address_in_program(0x1000));
  EXPECT_FALSE(host_address_in_program(0x1100));
  EXPECT_EQ(host_segment_type_at(0x3004), HOST_SEG_XTRN);
  EXPECT_EQ(host_segment_type_at(0x2000), HOST_SEG_DATA);
  EXPECT_TRUE(host_address_excluded(0x9000));
  EXPECT_EQ(db().add_segment(0x1080, 0x1200, "over", "DATA", 0), nullptr) << "overlaps .text";
  EXPECT_EQ(db().add_segment(0x4000, 0x4000, "empty", "DATA", 0), nullptr);
}

}  // namespace
