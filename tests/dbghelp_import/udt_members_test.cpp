// ImageHlp::AddUdtMembers: UDT layouts from the type table into host structures.
#include "import_support.h"

#include "database_summary.h"
#include "dbghelp/type_import.h"

namespace dbghelp_import_test {
namespace {

using Members = std::vector<std::string>;

// Calls AddUdtMembers directly on a structure made here, without the lookup by name, the padding
// and the library copy that ImportType adds around it.
class UdtMembersTest : public ImportTest {
protected:
  // A fresh host structure filled from the UDT: its members and its comment.
  type_id_t fill(ULONG udt, bool expect_result = true, const char* name = "Target") {
    const ImageHlp::typeinfoex_t record = types.record(udt);
    // UdtKind 2 is a union, and the host has to know that when the structure is created, before
    // any member goes in.
    const type_id_t id = host_add_struct(NO_ADDRESS, name, record.UdtKind == 2);
    host_struct_record_t* s = host_get_struct(id);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(ImageHlp::AddUdtMembers(record, s, 0, nullptr), expect_result);
    // The guard must be empty after every walk, failed ones included, or the next walk over the
    // same UDT would stop at once.
    EXPECT_TRUE(udt_build_guard.empty());
    return id;
  }
};

// The bytes between b, which ends at 5, and c at 8 stay a gap with no member. Each of the three
// members gets a type, hence the count of 3.
TEST_F(UdtMembersTest, PlainMembersAtTheirOffsets) {
  const ULONG i = types.int_type(), c = types.base(2, 1), d = types.base(8, 8);
  const ULONG s = types.udt(u"S", 16, {types.member(u"a", i, 0), types.member(u"b", c, 4), types.member(u"c", d, 8)});
  const type_id_t id = fill(s);
  EXPECT_EQ(members_of(id), (Members{"0 4 int a", "4 1 char b", "8 8 double c"}));
  EXPECT_EQ(struct_comment(id), "");
  EXPECT_EQ(typeinfo_count, 3u);
}

// Offsets and names add up along the chain of bases. B lies at 8 in D and A at 0 in B, so z lands
// at 8 + 0 + 0 = 8 as B::A::z, and x at 8 + 4 = 12 as B::x. Each base also becomes a structure of
// its own, where the names start one level further in.
TEST_F(UdtMembersTest, BasesAreFlattenedUnderTheirNamesAndImported) {
  const ULONG i = types.int_type();
  const ULONG a = types.udt(u"A", 4, {types.member(u"z", i, 0)});
  const ULONG b = types.udt(u"B", 8, {types.base_class(a, 0), types.member(u"x", i, 4)});
  const ULONG d = types.udt(u"D", 16, {types.member(u"y", i, 0), types.base_class(b, 8)});
  const type_id_t id = fill(d);
  EXPECT_EQ(members_of(id), (Members{"0 4 int y", "8 4 int B::A::z", "12 4 int B::x"}));
  EXPECT_NE(host_struct_by_name("B"), NO_NODE);
  EXPECT_EQ(members_of(host_struct_by_name("B")), (Members{"0 4 int A::z", "4 4 int x"}));
  EXPECT_NE(host_struct_by_name("A"), NO_NODE);
  EXPECT_EQ(struct_comment(id), "");
}

// A table pointer without a name gets a made-up one, and that name stays free of the base's
// prefix. An ordinary member of the same base, x, still becomes B::x.
TEST_F(UdtMembersTest, UnnamedTablePointerIsNamedWithoutThePrefix) {
  const ULONG i = types.int_type();
  fake_type vt;
  vt.set(TI_GET_SYMTAG, SymTagVTable);
  vt.set(TI_GET_TYPEID, types.pointer(types.tagged(SymTagVTableShape)));
  vt.set(TI_GET_OFFSET, 0);
  const ULONG vtable = types.add(vt);
  const ULONG b = types.udt(u"B", 8, {vtable, types.member(u"x", i, 4)});
  const ULONG d = types.udt(u"D", 12, {types.base_class(b, 0), types.member(u"y", i, 8)});
  const type_id_t id = fill(d);
  const Members got = members_of(id);
  // The checks below index into the list, so a wrong number of members has to end the test here.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find("___VTable"), std::string::npos) << got[0];
  EXPECT_EQ(got[0].find("B::___VTable"), std::string::npos) << got[0];
  EXPECT_EQ(got[1], "4 4 int B::x");
}

// Both members start at offset 0, so an offset cannot tell which one is to be typed. Each must
// keep its own size and type: 1 byte for small, 4 for big.
TEST_F(UdtMembersTest, UnionMembersAreTypedByName) {
  const ULONG i = types.int_type(), c = types.base(2, 1);
  const ULONG u = types.udt(u"U", 4, {types.member(u"small", c, 0), types.member(u"big", i, 0)}, 2);
  const type_id_t id = fill(u);
  EXPECT_EQ(members_of(id), (Members{"#0 1 char small", "#1 4 int big"}));
}

// An extra child is placed between two good members. Children that are known to be no data leave
// no trace, while those that cannot be handled mark the structure incomplete. In both cases the
// walk succeeds and goes on.
TEST_F(UdtMembersTest, ChildrenThatAreNoMembers) {
  const ULONG i = types.int_type();
  struct Case {
    const char* what;
    std::vector<ULONG> extra;
    const char* comment;
  } cases[] = {
      {"method", {types.tagged(SymTagFunction, u"f")}, ""},
      {"friend", {types.tagged(SymTagFriend, u"F")}, ""},
      {"table shape", {types.tagged(SymTagVTableShape)}, ""},
      {"label", {types.tagged(SymTagLabel, u"l")}, "incomplete"},
      {"index 0", {0}, "incomplete"},
      {"local", {[&] {
         // An ordinary member record is given another data kind, which makes it a local and no
         // longer a member of the structure.
         const ULONG m = types.member(u"local", i, 0);
         types[m].set(TI_GET_DATAKIND, 1);
         return m;
       }()},
       "incomplete"},
      {"no type", {types.member(u"untyped", 0, 8, 4)}, "incomplete"},
  };
  // An index 0 in the children list fills no row: the row stays empty (SymIndex 0).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ULONG> children{types.member(u"a", i, 0)};
    children.insert(children.end(), c.extra.begin(), c.extra.end());
    // This member comes after the extra child, so finding it proves that the walk did not stop
    // there.
    children.push_back(types.member(u"b", i, 4));
    const ULONG s = types.udt(u"S", 8, children);
    // The structures of earlier rounds stay in the database, so the record index is added to keep
    // each name unique.
    const std::string name = std::string("S_") + std::to_string(s);
    const type_id_t id = fill(s, true, name.c_str());
    EXPECT_EQ(members_of(id), (Members{"0 4 int a", "4 4 int b"}));
    EXPECT_EQ(struct_comment(id), c.comment);
  }
}

// The host structure gets no real bit fields. The 3 bits of a at bit 0 become a full 4-byte
// unsigned int, and b at bit 3 would fall inside those same bytes.
TEST_F(UdtMembersTest, BitFields) {
  const ULONG u = types.base(7, 4);
  // At bit 0: a member as wide as its declared type; elsewhere: left out, the structure marked.
  const ULONG s = types.udt(u"S", 4, {types.bit_field(u"a", u, 0, 0, 3), types.bit_field(u"b", u, 0, 3, 5)});
  const type_id_t id = fill(s);
  EXPECT_EQ(members_of(id), (Members{"0 4 unsigned int a"}));
  EXPECT_EQ(struct_comment(id), "incomplete");
}

// The place of a virtual base is not a fixed offset in the record, so its members are left out and
// the structure is marked. The base type is still imported, and y keeps its own offset 4.
TEST_F(UdtMembersTest, VirtualBaseIsImportedButNotPlaced) {
  const ULONG i = types.int_type();
  const ULONG v = types.udt(u"V", 4, {types.member(u"v", i, 0)});
  const ULONG d = types.udt(u"D", 12, {types.base_class(v, 0, TRUE), types.member(u"y", i, 4)});
  const type_id_t id = fill(d);
  EXPECT_EQ(members_of(id), (Members{"4 4 int y"}));
  EXPECT_EQ(struct_comment(id), "incomplete");
  EXPECT_NE(host_struct_by_name("V"), NO_NODE);
}

// The char at offset 2 lies inside the int that covers bytes 0 to 3. The refused member must
// neither shorten nor replace the one already there.
TEST_F(UdtMembersTest, MemberThatCannotBeAddedLeavesItsNeighbourAlone) {
  const ULONG i = types.int_type(), c = types.base(2, 1);
  const ULONG s = types.udt(u"S", 4, {types.member(u"a", i, 0), types.member(u"b", c, 2)});
  const type_id_t id = fill(s);
  EXPECT_EQ(members_of(id), (Members{"0 4 int a"}));
  EXPECT_EQ(struct_comment(id), "incomplete");
}

// Separates the ways to end without new members: an empty list succeeds, a list with only methods
// returns false without a mark, and a list that cannot be read returns false and marks the
// structure incomplete.
TEST_F(UdtMembersTest, CyclesAndEmptyLists) {
  const ULONG i = types.int_type();
  // A base chain that leads back to the UDT: the inner walk stops at the guard.
  const ULONG d = types.udt(u"D", 8, {types.member(u"y", i, 0)});
  types[d].children.push_back(types.base_class(d, 4));
  const type_id_t cyclic = fill(d, true, "Cyclic");
  // Unlike an import of such a type through ImportType, nothing fills the 4 bytes of the skipped
  // base, because padding is not done by AddUdtMembers.
  EXPECT_EQ(members_of(cyclic), (Members{"0 4 int y"}));

  const ULONG empty = types.udt(u"E", 1, {});
  const type_id_t e = fill(empty, true, "Empty");
  EXPECT_EQ(struct_comment(e), "");

  const ULONG methods = types.udt(u"M", 1, {types.tagged(SymTagFunction, u"f")});
  fill(methods, false, "Methods");

  const ULONG broken = types.udt(u"X", 4, {types.member(u"a", i, 0)});
  types[broken].children_fail = true;
  const type_id_t x = fill(broken, false, "Broken");
  EXPECT_EQ(struct_comment(x), "incomplete");

  ImageHlp::typeinfoex_t none;
  // A null structure or an empty record is refused before any member is touched.
  EXPECT_FALSE(ImageHlp::AddUdtMembers(types.record(d), nullptr, 0, nullptr));
  EXPECT_FALSE(ImageHlp::AddUdtMembers(none, host_get_struct(x), 0, nullptr));
}

// The scope comes from the UDT record and not from the structure being filled: the target is
// called Host, yet the enumeration becomes Outer::Inner. Importing a nested type is enough for a
// true result, even with no member added.
TEST_F(UdtMembersTest, NestedTypeIsImportedUnderTheEnclosingName) {
  const ULONG i = types.int_type();
  const ULONG inner = types.enumeration(u"Inner", i, {types.constant(u"One", 1)});
  const ULONG outer = types.udt(u"Outer", 1, {inner});
  fill(outer, true, "Host");
  const type_id_t e = host_enum_by_name("Outer::Inner");
  ASSERT_NE(e, NO_NODE);
  EXPECT_EQ(constants_of(e), (std::vector<std::string>{"One=1"}));
  EXPECT_EQ(enum_count, 1u);
}

// This goes through the full import, so the pointer meets its own type while that is still
// guarded. The by-reference path then lets the member be typed as a pointer to Node instead of
// being dropped.
TEST_F(UdtMembersTest, SelfPointerRefersToTheStructureBeingImported) {
  const ULONG i = types.int_type();
  const ULONG node = types.udt(u"Node", 8, {});
  // The pointer needs the index of the node, so the children are set once the record exists.
  types[node].children = {types.member(u"value", i, 0), types.member(u"next", types.pointer(node), 4)};
  const int32_t id = import(node);
  ASSERT_NE(id, -1);
  EXPECT_EQ(members_of(id), (Members{"0 4 int value", "4 4 struct Node *next"}));
  EXPECT_EQ(struct_comment(id), "");
  EXPECT_TRUE(guards_empty());
}

// The same thunk is imported twice, first as foreign and then as the database's own. The foreign
// run must come first, while the address is untouched and the counters are still 0. The result is
// false both times, since a thunk adds no member.
TEST_F(UdtMembersTest, ThunkBecomesAFunctionWithItsPrototypeOnlyForTheOwnPdb) {
  const uint32_t image_base = load_fixture_database("pdb_cpp");
  ASSERT_NE(image_base, 0u);
  const uint32_t ea = image_base + 0x1000;  // code of the fixture's first function
  fake_type prototype;
  prototype.set(TI_GET_SYMTAG, SymTagFunctionType);
  prototype.set(TI_GET_TYPEID, types.int_type());
  fake_type thunk;
  thunk.set(TI_GET_SYMTAG, SymTagThunk);
  thunk.name = u"jump_to_first";
  thunk.set(TI_GET_TYPEID, types.add(prototype));
  thunk.set(TI_GET_ADDRESS, ea);  // the module is where the database has it: no address correction
  const ULONG udt = types.udt(u"WithThunk", 1, {types.add(thunk)});
  ImageHlp::address_delta = 0;

  foreign_import = true;
  fill(udt, false, "Foreign");
  // Holds both when there is no function at the address and when there is one without this flag.
  EXPECT_EQ(host_function_at(ea) ? host_function_at(ea)->flags & 0x80 : 0, 0);
  EXPECT_EQ(function_count + named_count + typeinfo_count, 0u);

  foreign_import = false;
  fill(udt, false, "Own");
  const host_function_record_t* function = host_function_at(ea);
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(function->start, ea);
  EXPECT_EQ(function->flags & 0x80, 0x80);
  char name[64] = {};
  host_get_name(NO_ADDRESS, ea, name, sizeof name);
  EXPECT_STREQ(name, "jump_to_first");
  // No scope to be had: the prototype goes on all the same.
  EXPECT_NE(host_get_applied_type(ea, nullptr), nullptr);
  // The one type counted is the prototype, as the UDT has no members to type.
  EXPECT_EQ(typeinfo_count, 1u);
}

} // namespace
} // namespace dbghelp_import_test
