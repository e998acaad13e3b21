// Structures, unions and members through the entry points plug-ins use.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "types/structures.h"
#include "types_bytes.h"
#include "zelk/host_enums.h"
#include "zelk/host_nodes.h"
#include "zelk/host_session.h"
#include "zelk/host_structs.h"

using namespace types_test;

namespace {

// Flags for a byte, a dword and a structure member. They share 0x400, which marks data, and differ
// in the top four bits, which choose the kind. The failure table below has flags without that data
// mark, and they are refused with -6.
constexpr item_flags_t kByte = 0x00000400, kDword = 0x20000400, kStructFlags = 0x60000400;

class StructsTest : public ::testing::Test {
 protected:
  void SetUp() override { zelk::new_database(); }

  // Appends a structure or union to the list and returns the host's own record. The check is an
  // EXPECT because GoogleTest's ASSERT macros can't be used in a function that returns a value.
  host_struct_record_t* make(const char* name, bool is_union = false) {
    type_id_t id = host_add_struct(NO_ADDRESS, name, is_union);
    EXPECT_NE(id, NO_NODE);
    return host_get_struct(id);
  }

  // Everything but the id is zeroed, which is enough to say which structure a member holds.
  static host_operand_info_t struct_info(type_id_t id) {
    host_operand_info_t oi{};
    oi.tid = id;
    return oi;
  }

  static std::string dump() {
    std::ostringstream out;
    zelk::dump_database(out, zelk::DumpFormat::text);
    return out.str();
  }
};

TEST_F(StructsTest, StructuresAreNamedNodesWithIdsOutsideThePrograms) {
  type_id_t id = host_add_struct(NO_ADDRESS, "POINT", 0);
  ASSERT_NE(id, NO_NODE);
  EXPECT_NE(id, 0u);
  // Ids start at 0xFF000000, at the top of the 32-bit range, so they stay apart from the addresses
  // of a program.
  EXPECT_GE(id, 0xFF000000u);
  node_id_t node = 0;
  // The structure's id and the id of the node with its name are one and the same, so either lookup
  // leads to it.
  host_node_by_name(&node, "POINT", 0, 0);
  EXPECT_EQ(node, id);
  EXPECT_EQ(host_struct_by_name("POINT"), id);
  EXPECT_STREQ(host_struct_name(id), "POINT");
  host_struct_record_t* s = host_get_struct(id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->id, id);
  EXPECT_EQ(s->props & HOST_STRUCT_UNION, 0u);

  EXPECT_EQ(host_add_struct(NO_ADDRESS, "POINT", 0), NO_NODE) << "taken";
  EXPECT_EQ(host_add_struct(NO_ADDRESS, "two words", 0), NO_NODE) << "not a name";
  // A null and an empty name both make a nameless structure, and there can be several of these,
  // whereas a real name can be used only once.
  type_id_t a = host_add_struct(NO_ADDRESS, nullptr, 0), b = host_add_struct(NO_ADDRESS, "", 1);
  EXPECT_NE(a, NO_NODE);
  EXPECT_NE(b, NO_NODE);
  EXPECT_NE(a, b);
  EXPECT_EQ(host_struct_name(a), nullptr);
  // POINT and the two nameless ones. The two refused calls must not have left an entry behind.
  EXPECT_EQ(host_struct_count(), 3u);
  EXPECT_EQ(host_get_struct(0), nullptr);
  EXPECT_EQ(host_struct_by_name("enum or node"), NO_NODE);
}

TEST_F(StructsTest, ListPositionFollowsTheIndex) {
  type_id_t a = host_add_struct(NO_ADDRESS, "A", 0);
  // Index 0 puts B before A, then index 1 puts C between them, which gives B, C, A. NO_ADDRESS as
  // the index means the end of the list.
  type_id_t b = host_add_struct(0, "B", 0);
  type_id_t c = host_add_struct(1, "C", 0);
  EXPECT_EQ(host_struct_by_index(0), b);
  EXPECT_EQ(host_struct_by_index(1), c);
  EXPECT_EQ(host_struct_by_index(2), a);
  EXPECT_EQ(host_struct_by_index(3), NO_NODE);
}

TEST_F(StructsTest, MembersAndTheFailureCodes) {
  host_struct_record_t* s = make("S");
  host_struct_record_t* inner = make("Inner");
  // Gives Inner a size of 4, which the case "smaller than the structure" below needs for its 2
  // bytes to be too few.
  ASSERT_EQ(host_add_struct_member(inner, "v", NO_ADDRESS, kDword, nullptr, 4), 0);
  ASSERT_EQ(host_add_struct_member(s, "a", 0, kDword, nullptr, 4), 0);
  ASSERT_EQ(host_add_struct_member(s, "b", 4, kByte, nullptr, 1), 0);
  EXPECT_EQ(host_struct_size(s), 5u);
  EXPECT_EQ(s->member_count, 2u);

  host_operand_info_t oi = struct_info(inner->id), bad = struct_info(0x12345);
  // Paired with size 5 below, the current size of S, so that the size is right and only the cycle
  // can be the reason for the refusal.
  host_operand_info_t self = struct_info(s->id);
  // The rows run in order on the same structure. Each refusal must leave it unchanged: if one
  // added its member, the name "c" would be taken and the following rows would give -1 instead of
  // their own code.
  struct Case {
    const char* what;
    const char* name;
    address_t offset;
    item_flags_t flags;
    const host_operand_info_t* opinfo;
    address_size_t size;
    // The code tells the reason: -1 for the name, -2 for the place, -3 for the size, -5 for the
    // structure or enum referred to, -6 for the flags, and 0 for a member added.
    int result;
  } cases[] = {
      {"name taken", "a", 8, kDword, nullptr, 4, -1},
      {"name not acceptable", "a b", 8, kDword, nullptr, 4, -1},
      {"overlaps a", "c", 2, kDword, nullptr, 4, -2},
      {"overlaps b from before", "c", 3, kDword, nullptr, 4, -2},
      {"past the address space", "c", 0xFFFFFFFE, kByte, nullptr, 4, -2},
      {"size 0 inside the structure", "c", 2, kByte, nullptr, 0, -3},
      {"not whole dwords", "c", 8, kDword, nullptr, 6, -3},
      {"no data flags", "c", 8, 0x10000600, nullptr, 4, -6},
      {"representation only", "c", 8, 0x03300000, nullptr, 3, -6},
      {"struct without id", "c", 8, kStructFlags, nullptr, 4, -5},
      {"struct of unknown id", "c", 8, kStructFlags, &bad, 4, -5},
      {"struct holding itself", "c", 8, kStructFlags, &self, 5, -5},
      {"enum representation, no enum", "c", 8, kDword | 0x00800000, &bad, 4, -5},
      {"smaller than the structure", "c", 8, kStructFlags, &oi, 2, -3},
      {"struct member", "in", 8, kStructFlags, &oi, 8, 0},
      {"appended", "last", NO_ADDRESS, kByte, nullptr, 2, 0},
      {"anonymous", nullptr, 0x40, kByte, nullptr, 1, 0},
      {"second anonymous", "", 0x41, kByte, nullptr, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host_add_struct_member(s, c.name, c.offset, c.flags, c.opinfo, c.size), c.result) << c.what;
  EXPECT_EQ(host_add_struct_member(nullptr, "x", 0, kByte, nullptr, 1), -4);
  // Zeroed and not made by the host. A pointer that isn't null is not enough: the record must be
  // one that the host knows.
  host_struct_record_t fake{};
  EXPECT_EQ(host_add_struct_member(&fake, "x", 0, kByte, nullptr, 1), -4) << "not a record of the host";

  host_member_record_t* last = host_member_by_name(s, "last");
  ASSERT_NE(last, nullptr);
  // The member "in" takes 8 to 16, so the appended one starts at 16. End offsets are exclusive, so
  // its 2 bytes end at 18.
  EXPECT_EQ(last->start_offset, 16u) << "after the end of the members";
  EXPECT_EQ(last->end_offset, 18u);
  // The last anonymous member is one byte at 0x41. The gap before 0x40 counts towards the size.
  EXPECT_EQ(host_struct_size(s), 0x42u);
  // A null name finds the first anonymous member. The order is a, b, in, last and then the two
  // anonymous ones, so its index is 4.
  EXPECT_EQ(host_member_by_name(s, nullptr), host_member_by_index(s, 4));
  EXPECT_STREQ(host_member_name(host_member_by_name(s, nullptr)), "");
  // Checks for a cycle that isn't direct: Inner would hold S, which holds Inner through "in". The
  // size 0x42 is that of S, so it can't be what is refused.
  EXPECT_EQ(host_add_struct_member(inner, "loop", NO_ADDRESS, kStructFlags, &self, 0x42), -5)
      << "S already holds Inner";
}

// A flexible array member: no room taken, found at its offset, and padding may follow it.
TEST_F(StructsTest, TrailingArrayOfUnknownLength) {
  host_struct_record_t* s = make("S");
  ASSERT_EQ(host_add_struct_member(s, "n", 0, kDword, nullptr, 4), 0);
  // Size 0 is accepted here because offset 4 is the end of the members. The same size in the
  // middle of a structure gave -3 in the test above.
  ASSERT_EQ(host_add_struct_member(s, "a", 4, kDword, nullptr, 0), 0);
  EXPECT_EQ(host_struct_size(s), 4u);
  host_member_record_t* a = host_member_at_offset(s, 4);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(host_member_name(a), "a");
  // Start and end are equal, so the range is empty, and yet the lookup at offset 4 finds the
  // member.
  EXPECT_EQ(a->end_offset, 4u);
  // Starts at the same offset as the array. That is no overlap, since the array takes no room.
  EXPECT_EQ(host_add_struct_member(s, nullptr, 4, kByte, nullptr, 4), 0) << "padding after it";
  EXPECT_EQ(host_struct_size(s), 8u);
  EXPECT_EQ(host_add_struct_member(s, "b", NO_ADDRESS, kDword, nullptr, 0), 0) << "appended";

  host_struct_record_t* u = make("U", true);
  EXPECT_EQ(host_add_struct_member(u, "a", 0, kDword, nullptr, 0), -3) << "not in a union";
}

TEST_F(StructsTest, MemberCoveringAnOffset) {
  host_struct_record_t* s = make("S");
  ASSERT_EQ(host_add_struct_member(s, "a", 0, kDword, nullptr, 4), 0);
  ASSERT_EQ(host_add_struct_member(s, "b", 8, kByte, nullptr, 2), 0);
  // Offsets 4 to 7 are a gap, and 10 is the first one after b, because the end is exclusive.
  // Neither may return a neighbouring member.
  struct { address_t offset; const char* name; } cases[] = {
      {0, "a"}, {3, "a"}, {4, nullptr}, {7, nullptr}, {8, "b"}, {9, "b"}, {10, nullptr}, {NO_ADDRESS, nullptr}};
  for (auto c : cases) {
    host_member_record_t* m = host_member_at_offset(s, c.offset);
    if (!c.name) {
      EXPECT_EQ(m, nullptr) << c.offset;
      continue;
    }
    ASSERT_NE(m, nullptr) << c.offset;
    EXPECT_STREQ(host_member_name(m), c.name) << c.offset;
  }
}

TEST_F(StructsTest, UnionMembersTakeOrdinals) {
  host_struct_record_t* u = make("U", true);
  EXPECT_EQ(u->props & HOST_STRUCT_UNION, HOST_STRUCT_UNION);
  // Every member of a union is added at offset 0, as the importers do.
  ASSERT_EQ(host_add_struct_member(u, "i", 0, kDword, nullptr, 4), 0);
  ASSERT_EQ(host_add_struct_member(u, "c", 0, kByte, nullptr, 1), 0);
  ASSERT_EQ(host_add_struct_member(u, "q", 0, 0x30000400, nullptr, 8), 0);
  // Names must differ in a union too, although its members share their room.
  EXPECT_EQ(host_add_struct_member(u, "c", 0, kByte, nullptr, 1), -1);
  // The largest member decides the size, not the sum of 4, 1 and 8.
  EXPECT_EQ(host_struct_size(u), 8u);
  for (uint32_t i = 0; i < 3; ++i) {
    host_member_record_t* m = host_member_by_index(u, i);
    ASSERT_NE(m, nullptr);
    // The start holds the member's ordinal and not the byte offset 0 it was added with. Code that
    // reads it as a byte position has to look at the union bit first.
    EXPECT_EQ(m->start_offset, i);
    EXPECT_EQ(m->props & HOST_STRUCT_UNION, HOST_STRUCT_UNION);
  }
  // The end is still a size in bytes: q has ordinal 2 and end 8, so end minus start is not the
  // size of a union member.
  EXPECT_EQ(host_member_by_name(u, "q")->end_offset, 8u);
  EXPECT_STREQ(host_member_name(host_member_at_offset(u, 0)), "i");
  // The lookup takes a byte offset and returns the first member that reaches it. At 0 that is i,
  // but at 5 both i with 4 bytes and c with 1 are too short, so q is found.
  EXPECT_STREQ(host_member_name(host_member_at_offset(u, 5)), "q");
  EXPECT_EQ(host_member_at_offset(u, 8), nullptr);

  // The range counts ordinals here: from 0 up to but not including 1 is only i. The ordinal of c
  // then drops from 1 to 0.
  EXPECT_EQ(host_delete_struct_members(u, 0, 1), 1);
  EXPECT_EQ(host_member_by_name(u, "c")->start_offset, 0u) << "ordinals close up";
}

TEST_F(StructsTest, SaveKeepsThePluginBitsButNotAForgedKind) {
  host_struct_record_t* s = make("S");
  // The caller writes into the host's record directly, and the save then decides which of the
  // changed bits stay.
  s->props |= 0x20;
  EXPECT_TRUE(host_save_struct(s));
  EXPECT_EQ(uint32_t{s->props}, 0x20u);
  // The union bit set by hand is taken out again by the save, which still reports success.
  s->props |= HOST_STRUCT_UNION;
  EXPECT_TRUE(host_save_struct(s));
  EXPECT_EQ(uint32_t{s->props}, 0x20u) << "a structure stays a structure";
  EXPECT_FALSE(host_save_struct(nullptr));
}

// Comments are kept beside the records, by node: each stays with its own member or
// structure, an empty text removes it, and a member deleted takes its comments along.
TEST_F(StructsTest, CommentsStayWithTheirMemberOrStructure) {
  host_struct_record_t* s = make("S");
  host_struct_record_t* t = make("T");
  ASSERT_EQ(host_add_struct_member(s, "a", 0, kDword, nullptr, 4), 0);
  ASSERT_EQ(host_add_struct_member(s, "b", 4, kDword, nullptr, 4), 0);
  // T gets a member with the same name and offset as S.a, so comments kept by either of these
  // would show up on the wrong member.
  ASSERT_EQ(host_add_struct_member(t, "a", 0, kDword, nullptr, 4), 0);
  host_member_record_t* sa = host_member_by_name(s, "a");
  host_member_record_t* sb = host_member_by_name(s, "b");
  host_member_record_t* ta = host_member_by_name(t, "a");
  EXPECT_TRUE(host_set_member_comment(sa, "first", 0));
  EXPECT_TRUE(host_set_member_comment(sa, "shown everywhere", 1));
  EXPECT_TRUE(host_set_member_comment(sb, "second", 0));
  EXPECT_TRUE(host_set_struct_comment(s->id, "of S", 1));
  struct Case {
    const char* what;
    // Takes a void pointer so that one table can hold members, passed as records, and structures,
    // passed as ids.
    const char* (*get)(void*, int);
    void* of;
    int repeatable;
    const char* want;
  };
  auto member = [](void* m, int r) { return host_get_member_comment(static_cast<host_member_record_t*>(m), r); };
  // A structure's comment is looked up by its id, which travels in the pointer argument as an
  // integer. It is converted back here and never dereferenced.
  auto structure = [](void* id, int r) { return host_get_struct_comment(static_cast<type_id_t>(reinterpret_cast<uintptr_t>(id)), r); };
  auto id_of = [](host_struct_record_t* x) { return reinterpret_cast<void*>(uintptr_t{x->id}); };
  auto check = [&](std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      const char* got = c.get(c.of, c.repeatable);
      // A null in the table means that there must be no comment at all. An empty string from the
      // host would fail.
      if (c.want) EXPECT_STREQ(got, c.want) << c.what;
      else EXPECT_EQ(got, nullptr) << c.what;
    }
  };
  check({{"S.a regular", member, sa, 0, "first"},
         {"S.a repeatable", member, sa, 1, "shown everywhere"},
         {"S.b regular", member, sb, 0, "second"},
         {"S.b repeatable", member, sb, 1, nullptr},
         {"T.a, same name elsewhere", member, ta, 0, nullptr},
         {"S repeatable", structure, id_of(s), 1, "of S"},
         {"S regular", structure, id_of(s), 0, nullptr},
         {"T", structure, id_of(t), 1, nullptr}});
  std::string text = dump();
  EXPECT_NE(text.find("repeatable comment \"of S\""), std::string::npos) << text;
  // Both comments stand on the line of the member, the regular one first and the repeatable one
  // marked as such.
  EXPECT_NE(text.find("a;  // first  // (repeatable) shown everywhere"), std::string::npos) << text;

  // The two comments of a member are independent: removing the regular one must leave the
  // repeatable one.
  EXPECT_TRUE(host_set_member_comment(sa, "", 0));
  check({{"S.a regular, removed", member, sa, 0, nullptr}, {"S.a repeatable, kept", member, sa, 1, "shown everywhere"}});
  EXPECT_EQ(host_delete_struct_members(s, 4, 8), 1);
  // Same name, same offset and same type as the deleted b. It must start without a comment, so it
  // is looked up again by name and the old pointer sb is not used any more.
  ASSERT_EQ(host_add_struct_member(s, "b", 4, kDword, nullptr, 4), 0);
  check({{"a new member where b was", member, host_member_by_name(s, "b"), 0, nullptr}});
  EXPECT_TRUE(host_set_struct_comment(s->id, "", 1));
  check({{"S repeatable, removed", structure, id_of(s), 1, nullptr}});
}

TEST_F(StructsTest, RenameCommentsDeleteAndTypes) {
  host_struct_record_t* s = make("S");
  ASSERT_EQ(host_add_struct_member(s, "a", 0, kDword, nullptr, 4), 0);
  ASSERT_EQ(host_add_struct_member(s, "b", 4, kByte, nullptr, 1), 0);
  ASSERT_EQ(host_add_struct_member(s, "c", 8, kDword, nullptr, 4), 0);

  // Any offset covered by the member will do: 2 lies inside a, which takes 0 to 4.
  EXPECT_TRUE(host_set_member_name(s, 2, "alpha"));
  EXPECT_FALSE(host_set_member_name(s, 4, "alpha")) << "taken by the other member";
  EXPECT_TRUE(host_set_member_name(s, 4, "b")) << "already its name";
  // The member b ends at 5 and c starts at 8, so there is nothing at 6 to rename.
  EXPECT_FALSE(host_set_member_name(s, 6, "gap"));
  host_member_record_t* a = host_member_by_name(s, "alpha");
  ASSERT_NE(a, nullptr);

  EXPECT_TRUE(host_set_member_comment(a, "count", 1));
  EXPECT_STREQ(host_get_member_comment(a, 1), "count");
  EXPECT_EQ(host_get_member_comment(a, 0), nullptr);
  EXPECT_TRUE(host_set_struct_comment(s->id, "incomplete", 0));
  EXPECT_STREQ(host_get_struct_comment(s->id, 0), "incomplete");
  EXPECT_FALSE(host_set_struct_comment(0x1234, "x", 0));

  Bytes int_t = T({0x07}), char_p = T({0x0A, 0x32}), fn = T({0x1C, 0x33, 0x07}) + dt(0);
  // The size of the type is compared with the member's: int has 4 bytes and so does a.
  EXPECT_TRUE(host_set_member_type(s, a, int_t.c_str(), 1));
  EXPECT_EQ(Bytes(host_get_member_type(a)), int_t);
  EXPECT_TRUE(host_set_member_type(s, a, char_p.c_str(), 1)) << "a pointer is 4 bytes";
  host_member_record_t* b = host_member_by_name(s, "b");
  EXPECT_FALSE(host_set_member_type(s, b, int_t.c_str(), 1)) << "1-byte member";
  EXPECT_FALSE(host_set_member_type(s, a, fn.c_str(), 1)) << "not a data type";
  EXPECT_FALSE(host_set_member_type(s, a, T({0x0F}).c_str(), 1)) << "malformed";
  // A typedef that nothing defines has no size to compare, so it is accepted even for the 1-byte
  // member.
  Bytes unknown = T({0x3D}) + name("NotKnown");
  EXPECT_TRUE(host_set_member_type(s, b, unknown.c_str(), 1)) << "size unknown: taken";
  host_struct_record_t* other = make("Other");
  // The member is a valid one and so is the structure, but they don't belong together.
  EXPECT_FALSE(host_set_member_type(other, a, int_t.c_str(), 1)) << "member of another structure";
  EXPECT_EQ(host_get_member_type(host_member_by_name(s, "c")), nullptr);

  // A member is chosen by where it starts. The member a covers offsets 1 to 3 but starts at 0, and
  // c starts at 8, which the range leaves out, so both stay.
  EXPECT_EQ(host_delete_struct_members(s, 1, 8), 1) << "only b starts in [1, 8)";
  EXPECT_EQ(host_member_by_name(s, "b"), nullptr);
  EXPECT_EQ(host_delete_struct_members(s, 0, NO_ADDRESS), 2);
  EXPECT_EQ(host_struct_size(s), 0u);
}

TEST_F(StructsTest, StructureMembersMayCarryPaddingTheHostDoesNotKnow) {
  // struct Inner { int a; char b; } is 8 bytes in the program, 5 here.
  host_struct_record_t* inner = make("Inner");
  ASSERT_EQ(host_add_struct_member(inner, "a", 0, kDword, nullptr, 4), 0);
  ASSERT_EQ(host_add_struct_member(inner, "b", 4, kByte, nullptr, 1), 0);
  host_struct_record_t* outer = make("Outer");
  host_operand_info_t oi = struct_info(inner->id);
  ASSERT_EQ(host_add_struct_member(outer, "one", 0, kStructFlags, &oi, 8), 0);
  // Three elements of 8 bytes as the program lays them out, where the host would count 3 * 5 = 15.
  ASSERT_EQ(host_add_struct_member(outer, "three", 8, kStructFlags, &oi, 24), 0);
  Bytes ref = T({0x0D}) + dt(0) + name("Inner");
  Bytes arr = T({0x1B}) + dt(3) + ref;
  EXPECT_TRUE(host_set_member_type(outer, host_member_by_name(outer, "one"), ref.c_str(), 1));
  // A type may be smaller than the member: 15 bytes fit in 24. Requiring equal sizes would refuse
  // each structure that has padding at its end.
  EXPECT_TRUE(host_set_member_type(outer, host_member_by_name(outer, "three"), arr.c_str(), 1));
  EXPECT_FALSE(host_set_member_type(outer, host_member_by_name(outer, "one"), arr.c_str(), 1))
      << "15 bytes do not fit in 8";
  std::string text = dump();
  // The count 3 comes from the type that was set. The sizes alone don't give it, since 24 is no
  // multiple of 5.
  EXPECT_NE(text.find("struct Inner three[3];"), std::string::npos) << text;
}

TEST_F(StructsTest, DeletingAStructureFreesItsNameAndNodes) {
  host_struct_record_t* s = make("Gone");
  ASSERT_EQ(host_add_struct_member(s, "a", 0, kDword, nullptr, 4), 0);
  // Both ids are read before the deletion, because the records must not be used after it.
  type_id_t id = s->id, member = host_member_by_name(s, "a")->id;
  EXPECT_TRUE(host_delete_struct(s));
  EXPECT_EQ(host_get_struct(id), nullptr);
  EXPECT_EQ(host_node_name(member), nullptr);
  node_id_t node = 0;
  host_node_by_name(&node, "Gone", 0, 0);
  // The lookup reports a missing name by writing NO_NODE over the 0 that was there.
  EXPECT_EQ(node, NO_NODE);
  EXPECT_NE(host_add_struct(NO_ADDRESS, "Gone", 0), NO_NODE);
}

TEST_F(StructsTest, DumpShowsMembersAsC) {
  host_struct_record_t* pt = make("POINT");
  ASSERT_EQ(host_add_struct_member(pt, "x", NO_ADDRESS, kDword, nullptr, 4), 0);
  ASSERT_EQ(host_add_struct_member(pt, "y", NO_ADDRESS, kDword, nullptr, 4), 0);
  host_struct_record_t* s = make("Shape");
  host_operand_info_t oi = struct_info(pt->id);
  // No type is set on this member. The dump gets the count from the sizes: 16 bytes of an 8-byte
  // POINT print as corners[2].
  ASSERT_EQ(host_add_struct_member(s, "corners", 0, kStructFlags, &oi, 16), 0);
  ASSERT_EQ(host_add_struct_member(s, "name", 16, 0x50000400, nullptr, 8), 0);
  ASSERT_EQ(host_add_struct_member(s, "draw", 24, kDword, nullptr, 4), 0);
  host_member_record_t* draw = host_member_by_name(s, "draw");
  Bytes fp = T({0x0A, 0x1C, 0x53, 0x01}) + dt(2) + T({0x0A, 0x01, 0x07});
  ASSERT_TRUE(host_set_member_type(s, draw, fp.c_str(), 1));
  Bytes fields = names({"self", "mode"});
  // The argument names are kept as a value on the member's own node, apart from its type. The
  // length includes the terminator. The dump joins the two, which puts self and mode into the
  // printed prototype.
  host_node_set_value(draw->id, 0x3001, fields.c_str(), fields.size() + 1, 'S');
  host_set_member_comment(draw, "callback", 1);

  std::string text = dump();
  EXPECT_NE(text.find("[structures]"), std::string::npos) << text;
  EXPECT_NE(text.find("struct Shape  // id "), std::string::npos) << text;
  EXPECT_NE(text.find("struct POINT corners[2];"), std::string::npos) << text;
  EXPECT_NE(text.find("char name[8];"), std::string::npos) << text;
  EXPECT_NE(text.find("void (__stdcall *draw)(void *self, int mode);  // (repeatable) callback"),
            std::string::npos) << text;
  // With no type set, a dword member is printed from its flags.
  EXPECT_NE(text.find("_DWORD x;"), std::string::npos) << text;

  std::ostringstream json;
  zelk::dump_database(json, zelk::DumpFormat::json);
  EXPECT_NE(json.str().find("\"declaration\": \"struct POINT corners[2]\""), std::string::npos) << json.str();
}

TEST_F(StructsTest, FramesAreStructuresLeftOutOfTheList) {
  auto& table = zelk::types::structs();
  // Made through the table itself, because the entry point for plug-ins has no way to leave a
  // structure out of the list. It still gets an id, and members are added to it in the ordinary
  // way.
  type_id_t frame = table.add(NO_ADDRESS, "", false, /*listed=*/false);
  ASSERT_NE(frame, NO_NODE);
  host_struct_record_t* f = host_get_struct(frame);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(host_add_struct_member(f, "var_8", 0, kDword, nullptr, 4), 0);
  EXPECT_EQ(host_add_struct_member(f, "arg_0", 0x10, kDword, nullptr, 4), 0);
  EXPECT_EQ(host_struct_count(), 0u);
  EXPECT_EQ(dump().find("[structures]"), std::string::npos);
  std::ostringstream out;
  // The 8 is subtracted from the offsets that are shown, so var_8 at offset 0 appears at -0x8.
  table.dump_structure(out, *table.get(frame), "frame of f", 8);
  EXPECT_NE(out.str().find("-0x8"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("0x8 "), std::string::npos) << out.str();
}

}  // namespace
