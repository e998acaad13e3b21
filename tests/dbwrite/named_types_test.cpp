/*
 * Exercises struct members, named types and size flags against a live host database. Members are
 * added through add_unique_member and read back by offset, which shows the name each one finally
 * got. Types go through save_named_type and come back through find_named_type, where an existing
 * struct or enum of that name takes precedence over the local type library. The size flags depend
 * on a processor global instead of the database.
 */
#include <gtest/gtest.h>

#include <string>

#include "dbwrite/data_flags.h"
#include "dbwrite/named_types.h"
#include "dbwrite/unique_member.h"
#include "fixture_db.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace {

class NamedTypes : public dbwrite_test::DbwriteTest {
 protected:
  void SetUp() override {
    DbwriteTest::SetUp();
  }
  static host_struct_record_t* new_struct(const char* name) {
    return host_get_struct(host_add_struct(NO_ADDRESS, name, 0));
  }
  static std::string member_name(host_struct_record_t* s, address_t offset) {
    host_member_record_t* m = host_member_at_offset(s, offset);
    const char* n = m ? host_member_name(m) : nullptr;
    return n ? n : "<none>";
  }
};

// The same value data_flags_for_size gives for a size of 1, matching the one-byte members added
// below.
constexpr item_flags_t byte_data = 0x400;

TEST_F(NamedTypes, UniqueMemberNames) {
  // A null struct is reported as -5 and nothing is added.
  EXPECT_EQ(add_unique_member(nullptr, "a", 0, byte_data, nullptr, 1), -5);
  host_struct_record_t* s = new_struct("S");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(add_unique_member(s, "a", 0, byte_data, nullptr, 1), 0);
  // The name is taken, so a number is appended, counting from 0: this member becomes a_0 and the
  // next a_1. The call still returns 0, so a caller learns of the renaming only by reading the
  // name back.
  EXPECT_EQ(add_unique_member(s, "a", 1, byte_data, nullptr, 1), 0);
  EXPECT_EQ(add_unique_member(s, "a", 2, byte_data, nullptr, 1), 0);
  // the numbered variants are built on the validated name
  EXPECT_EQ(add_unique_member(s, "b c", 3, byte_data, nullptr, 1), 0);
  EXPECT_EQ(add_unique_member(s, "b c", 4, byte_data, nullptr, 1), 0);
  EXPECT_EQ(add_unique_member(s, "", 5, byte_data, nullptr, 1), 0);
  const std::pair<address_t, const char*> names[] = {
      {0, "a"}, {1, "a_0"}, {2, "a_1"}, {3, "b_c"}, {4, "b_c_0"}};
  for (auto [offset, name] : names) EXPECT_EQ(member_name(s, offset), name) << offset;
  EXPECT_EQ(member_name(s, 5), "");  // an empty name adds an anonymous member
}

TEST_F(NamedTypes, UniqueMemberFallsBackToNoName) {
  host_struct_record_t* s = new_struct("Z");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(host_add_struct_member(s, "z", 0, byte_data, nullptr, 1), 0);
  // Takes z_0 to z_999 at offsets 1 to 1000. With plain z at offset 0, each of the thousand
  // numbered variants is then in use, and offset 2000 stays free for the member under test.
  for (unsigned i = 0; i < 1000; ++i)
    ASSERT_EQ(host_add_struct_member(s, ("z_" + std::to_string(i)).c_str(), 1 + i, byte_data, nullptr, 1), 0);
  uint32_t before = s->member_count;
  EXPECT_EQ(add_unique_member(s, "z", 2000, byte_data, nullptr, 1), 0);
  // The count shows that the member was really added, though without a name; running out of
  // variants is not an error.
  EXPECT_EQ(uint32_t(s->member_count), before + 1);
  EXPECT_EQ(member_name(s, 2000), "");
}

TEST_F(NamedTypes, FindAndSave) {
  type_string_t int_type;
  int_type.push_back(0x07);
  fields_string_t no_fields;

  EXPECT_EQ(find_named_type(nullptr, 1), -1);
  EXPECT_EQ(find_named_type("", 1), -1);
  EXPECT_EQ(save_named_type("", int_type, no_fields), -1);
  // A miss is -1, while a type stored in the library is found as 0, so callers must compare with
  // -1 and not test for zero.
  EXPECT_EQ(find_named_type("T1", 1), -1);
  EXPECT_EQ(save_named_type("T1", int_type, no_fields), 0);
  EXPECT_EQ(find_named_type("T1", 1), 0);

  type_id_t s = host_add_struct(NO_ADDRESS, "my_struct", 0);
  type_id_t e = host_add_enum(NO_ADDRESS, "my_enum", 0);
  ASSERT_NE(s, NO_NODE);
  ASSERT_NE(e, NO_NODE);
  // When a struct or enum already has the name, its id is returned in place of 0 and the given
  // type string is not stored. The library lookup below confirms that for my_struct.
  EXPECT_EQ(save_named_type("my_struct", int_type, no_fields), int32_t(s));
  EXPECT_EQ(save_named_type("my_enum", int_type, no_fields), int32_t(e));
  EXPECT_LE(host_get_named_type(host_local_type_library, "my_struct", 1, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(find_named_type("my_struct", 1), int32_t(s));
  EXPECT_EQ(find_named_type("my_enum", 1), int32_t(e));

  // lookups fall back to the validated form of the name
  EXPECT_EQ(find_struct_by_name("my struct"), int32_t(s));
  EXPECT_EQ(find_enum_by_name("my enum"), int32_t(e));
  // The two lookups keep the kinds apart: a name held by an enum is a miss for the struct search,
  // and the reverse.
  EXPECT_EQ(find_struct_by_name("my_enum"), -1);
  EXPECT_EQ(find_enum_by_name("my_struct"), -1);
  EXPECT_EQ(find_struct_by_name(""), -1);
}

TEST_F(NamedTypes, OnlyStructuresAndEnumsTakeAName) {
  // A storage node of the same name is no type: the typedef is stored all the same.
  node_id_t node = NO_NODE;
  host_node_by_name(&node, "Thing", 0, 1);
  ASSERT_NE(node, NO_NODE);
  type_string_t int_type;
  int_type.push_back(0x07);
  EXPECT_EQ(find_struct_by_name("Thing"), -1);
  EXPECT_EQ(find_named_type("Thing", 1), -1);
  EXPECT_EQ(save_named_type("Thing", int_type, fields_string_t()), 0);
  EXPECT_EQ(find_named_type("Thing", 1), 0);
}

TEST(DataFlags, ForSize) {
  // The processor record is global and outlives this test, so the value is put back at the end.
  // The checks in between are non-fatal, so a mismatch doesn't skip the restore.
  uint32_t saved = host_processor.tbyte_size;
  host_processor.tbyte_size = 10;
  // The two sizes above 32 bits would become 1 and 10 if the size were truncated, and would
  // wrongly get flags; they must give 0.
  const std::pair<uint64_t, item_flags_t> cases[] = {
      {1, 0x400},        {2, 0x10000400}, {4, 0x20000400}, {8, 0x30000400}, {16, 0x70000400},
      {10, 0x40000400},  {0, 0},          {3, 0},          {12, 0},          {(1ull << 32) + 1, 0},
      {(1ull << 32) + 10, 0},
  };
  for (auto [size, flags] : cases) EXPECT_EQ(data_flags_for_size(size), flags) << size;
  // Size 8 now matches both the fixed row and the tbyte row; the result must stay 0x30000400 and
  // not turn into 0x40000400.
  host_processor.tbyte_size = 8;  // the earlier rows win
  EXPECT_EQ(data_flags_for_size(8), 0x30000400u);
  host_processor.tbyte_size = saved;
}

}  // namespace
