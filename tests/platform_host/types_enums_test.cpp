// Enumerations and constants through the entry points plug-ins use.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "zelk/host_enums.h"
#include "zelk/host_nodes.h"
#include "zelk/host_session.h"
#include "zelk/host_structs.h"

namespace {

// Creates enumerations and constants through the host calls and checks them by name, by index,
// through raw node values and in the text dump. Both are nodes with attributes stored under tag
// 'A'. Enumerations share one set of names with structures, while constants have a set of their
// own across all enumerations. Each test starts on a new database, so counts and indexes begin at
// zero.
constexpr item_flags_t kDwordNumber = 0x20000400 | 0x08800000;

class EnumsTest : public ::testing::Test {
 protected:
  void SetUp() override { zelk::new_database(); }
};

TEST_F(EnumsTest, EnumsAreNamedNodesWithAttributes) {
  type_id_t e = host_add_enum(NO_ADDRESS, "Color", kDwordNumber);
  ASSERT_NE(e, NO_NODE);
  EXPECT_GT(e, 0xFF000000u);
  EXPECT_EQ(host_enum_by_name("Color"), e);
  node_id_t node = 0;
  host_node_by_name(&node, "Color", 0, 0);
  EXPECT_EQ(node, e);
  EXPECT_STREQ(host_enum_name(e), "Color");
  EXPECT_EQ(host_get_enum_flags(e), kDwordNumber);
  EXPECT_EQ(host_enum_width(e), 4u);
  // The index is -5 as a signed number. The width code sits from bit 3 up, so 3 << 3 = 0x18, and
  // bit 0 stays clear while no bit-mask constant has been added.
  EXPECT_EQ(host_node_altval(e, 0xFFFFFFFB, 'A'), 3u << 3) << "width code of 4 bytes";
  EXPECT_EQ(host_get_struct(e), nullptr) << "an enum is no structure";

  EXPECT_EQ(host_add_enum(NO_ADDRESS, "Color", 0), NO_NODE);
  EXPECT_EQ(host_add_struct(NO_ADDRESS, "Color", 0), NO_NODE) << "one name, one node";
  EXPECT_EQ(host_add_enum(NO_ADDRESS, "9lives", 0), NO_NODE);
  type_id_t anon = host_add_enum(0, nullptr, 0x10000400);
  ASSERT_NE(anon, NO_NODE);
  EXPECT_EQ(host_enum_width(anon), 2u);
  EXPECT_EQ(host_enum_count(), 2u);
  // The enumeration added later comes first here, whereas constants are indexed in the order they
  // were added.
  EXPECT_EQ(host_enum_by_index(0), anon);
  EXPECT_EQ(host_enum_by_index(1), e);
  EXPECT_EQ(host_enum_by_name("Colour"), NO_NODE);
}

TEST_F(EnumsTest, ConstantsAndTheirResults) {
  type_id_t a = host_add_enum(NO_ADDRESS, "A", kDwordNumber);
  type_id_t b = host_add_enum(NO_ADDRESS, "B", kDwordNumber);
  // Results: 0 added, 1 name already used by a constant, 2 unusable name, 3 no such enumeration.
  // The rows run in order, and the refusals of RED and GREEN rest on the rows above them.
  struct { type_id_t e; const char* name; uint32_t value; int result; } cases[] = {
      {a, "RED", 0, 0},
      {a, "GREEN", 1, 0},
      {a, "ALSO_ONE", 1, 0},     // values may repeat
      {a, "RED", 5, 1},          // same enumeration
      {b, "GREEN", 7, 1},        // another enumeration
      {b, "bad name", 1, 2},
      {b, "", 1, 2},
      {0x1234, "X", 1, 3},
      {b, "BLUE", 0xFFFFFFFF, 0},
  };
  for (auto c : cases) EXPECT_EQ(add_const(c.e, c.name, c.value, 0xFFFFFFFF), c.result) << c.name;
  EXPECT_EQ(add_const(a, nullptr, 0, 0xFFFFFFFF), 2);

  EXPECT_EQ(host_enum_const_count(a), 3u);
  type_id_t green = host_enum_const_by_name("GREEN");
  ASSERT_NE(green, NO_NODE);
  EXPECT_GT(green, 0xFF000000u);
  // With the owner stored plus one, a value of 0 can stand for no owner; that is what a deleted
  // constant reads as.
  EXPECT_EQ(host_node_altval(green, 0xFFFFFFFE, 'A'), a + 1) << "owner + 1 at index -2";
  EXPECT_EQ(host_enum_const_enum(green), a);
  EXPECT_EQ(host_enum_const_value(green), 1u);
  EXPECT_STREQ(host_enum_const_name(host_enum_const_by_index(a, 2)), "ALSO_ONE");
  EXPECT_EQ(host_enum_const_value(host_enum_const_by_name("BLUE")), 0xFFFFFFFFu);
  EXPECT_EQ(host_enum_const_by_name("PURPLE"), NO_NODE);
  EXPECT_EQ(host_enum_by_name("GREEN"), NO_NODE) << "constants are not enums";
  node_id_t node = 0;
  host_node_by_name(&node, "GREEN", 0, 0);
  EXPECT_EQ(node, NO_NODE) << "constant names hide no structure or type name";

  // The last argument is the mask: 0xFFFFFFFF makes an ordinary constant, while a mask of 4 marks
  // the whole enumeration through bit 0 of its attributes.
  EXPECT_EQ(add_const(b, "FLAG", 4, 4), 0);
  EXPECT_EQ(host_node_altval(b, 0xFFFFFFFB, 'A') & 1, 1u) << "bit-mask constants";
}

TEST_F(EnumsTest, DeletingAnEnumFreesItsConstantNames) {
  type_id_t a = host_add_enum(NO_ADDRESS, "Stale", kDwordNumber);
  ASSERT_EQ(add_const(a, "ONE", 1, 0xFFFFFFFF), 0);
  // Fetched before the deletion, since the name no longer leads to the node afterwards.
  type_id_t one = host_enum_const_by_name("ONE");
  EXPECT_TRUE(host_delete_enum(a));
  EXPECT_FALSE(host_delete_enum(a));
  EXPECT_EQ(host_enum_by_name("Stale"), NO_NODE);
  EXPECT_EQ(host_enum_const_by_name("ONE"), NO_NODE);
  EXPECT_EQ(host_node_altval(one, 0xFFFFFFFE, 'A'), 0u);
  EXPECT_EQ(host_enum_const_enum(one), NO_NODE);
  type_id_t fresh = host_add_enum(NO_ADDRESS, "Fresh", kDwordNumber);
  EXPECT_EQ(add_const(fresh, "ONE", 1, 0xFFFFFFFF), 0);
  EXPECT_EQ(host_enum_count(), 1u);
}

TEST_F(EnumsTest, CommentsAttributesAndDump) {
  type_id_t e = host_add_enum(NO_ADDRESS, "Mode", kDwordNumber);
  ASSERT_EQ(add_const(e, "MODE_A", 1, 0xFFFFFFFF), 0);
  ASSERT_EQ(add_const(e, "MODE_B", 0x20, 0xFFFFFFFF), 0);
  EXPECT_TRUE(host_set_enum_comment(e, "incomplete", 0));
  EXPECT_STREQ(host_get_enum_comment(e, 0), "incomplete");
  EXPECT_EQ(host_get_enum_comment(e, 1), nullptr);
  EXPECT_FALSE(host_set_enum_comment(0x1234, "x", 0));
  // What node_update_flags of the importers does: bit 0x2 into the attribute word.
  uint32_t attr = host_node_altval(e, 0xFFFFFFFB, 'A') | 2;
  // Writes the attribute word directly, past the enumeration calls. The four-byte width gives
  // 0x18, and 0x18 | 2 = 0x1A is what the dump has to show, so the width must survive the write.
  host_node_set_value(e, 0xFFFFFFFB, &attr, 4, 'A');

  std::ostringstream out;
  zelk::dump_database(out, zelk::DumpFormat::text);
  std::string text = out.str();
  EXPECT_NE(text.find("[enums]"), std::string::npos) << text;
  EXPECT_NE(text.find("enum Mode  // id "), std::string::npos) << text;
  EXPECT_NE(text.find("attributes 0x1A, comment \"incomplete\""), std::string::npos) << text;
  EXPECT_NE(text.find("    MODE_B = 0x20\n"), std::string::npos) << text;
}

}  // namespace
