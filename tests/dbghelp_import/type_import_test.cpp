// ImageHlp::ImportType: the decision tree over typedefs, enumerations and UDTs, the guards
// and the counters.
#include "import_support.h"

#include "dbghelp/type_import.h"
#include "dbwrite/bit_helpers.h"

namespace dbghelp_import_test {
namespace {

using Members = std::vector<std::string>;

class TypeImportTest : public ImportTest {
protected:
  // The target goes in as the record's TI_GET_TYPEID answer. A target of 0 gives a typedef that
  // leads to no record, as the Dangling case below needs.
  ULONG typedef_of(const std::u16string& name, ULONG target) {
    const ULONG id = types.tagged(SymTagTypedef, name);
    types[id].set(TI_GET_TYPEID, target);
    return id;
  }
};

// Each record here must fail with -1 before anything is created. The guards have to be empty again
// afterwards, since an index or name left behind would make a later import of the same type look
// like one still in progress.
TEST_F(TypeImportTest, RecordsThatAreNotImported) {
  const ULONG i = types.int_type();
  // A default-constructed record names no type at all, so it goes to ImportType directly and not
  // through the table.
  EXPECT_EQ(ImageHlp::ImportType(ImageHlp::typeinfoex_t(), nullptr, false), -1);
  EXPECT_EQ(import(types.tagged(SymTagFunctionType)), -1);
  EXPECT_EQ(import(typedef_of(u"", i)), -1);
  EXPECT_EQ(import(typedef_of(u"Dangling", 0)), -1);
  // The enumeration is built complete and then loses its underlying type, so the missing
  // TI_GET_TYPEID answer is the one reason left for the refusal.
  const ULONG no_base = types.enumeration(u"NoBase", i, {});
  types[no_base].unset(TI_GET_TYPEID);
  EXPECT_EQ(import(no_base), -1);
  EXPECT_TRUE(guards_empty());
  EXPECT_EQ(struct_count + enum_count + typedef_count, 0u);
}

// Covers the plain path for a UDT, an enumeration and a typedef, then repeats the imports. The
// second half depends on the first: it looks up the names Pair and Mode that the first half
// created.
TEST_F(TypeImportTest, EachKindCreatedAndCounted) {
  const ULONG i = types.int_type();
  const ULONG s = types.udt(u"Pair", 8, {types.member(u"a", i, 0), types.member(u"b", i, 4)});
  const int32_t sid = import(s);
  ASSERT_NE(sid, -1);
  EXPECT_EQ(members_of(sid), (Members{"0 4 int a", "4 4 int b"}));
  EXPECT_TRUE(host_get_struct(sid)->props & 0x20);
  // A successful first attempt makes no library copy.
  EXPECT_EQ(library_type("Pair"), "");

  const ULONG e = types.enumeration(u"Mode", types.base(7, 1), {types.constant(u"Off", 0), types.constant(u"On", 1)});
  const int32_t eid = import(e);
  ASSERT_NE(eid, -1);
  EXPECT_EQ(host_enum_width(eid), 1u);
  EXPECT_EQ(host_enum_const_count(eid), 2u);
  EXPECT_EQ(host_node_altval(eid, 0xFFFFFFFBu, 'A') & 0x2, 0x2u);

  // A typedef has no structure or enumeration id to return, so success is 0, which callers must
  // tell apart from the -1 of a failure. The type itself goes into the local type library.
  EXPECT_EQ(import(typedef_of(u"Count", i)), 0);
  EXPECT_NE(library_type("Count"), "");
  EXPECT_EQ(struct_count, 1u);
  EXPECT_EQ(enum_count, 1u);
  EXPECT_EQ(typedef_count, 1u);
  EXPECT_TRUE(guards_empty());

  // Met once more by name: found, nothing counted.
  EXPECT_EQ(import(s), sid);
  EXPECT_EQ(import(e), eid);
  // The lookup goes by name before the record's own kind matters: a typedef called Pair yields the
  // id of the structure Pair, and one called Mode yields the enumeration.
  EXPECT_EQ(import(typedef_of(u"Pair", i)), sid);
  EXPECT_EQ(import(typedef_of(u"Mode", i)), eid);
  EXPECT_EQ(struct_count + enum_count + typedef_count, 3u);
}

// The enclosing name is put in front of a nested name only when it is not there yet. Inner in
// scope Outer becomes Outer::Inner, while Outer::Color stays as it is.
TEST_F(TypeImportTest, NestedNames) {
  const ULONG i = types.int_type();
  // DbgHelp may report a nested type by its own name or by its full name.
  EXPECT_NE(import(types.udt(u"Inner", 4, {types.member(u"a", i, 0)}), "Outer"), -1);
  EXPECT_NE(host_struct_by_name("Outer::Inner"), NO_NODE);
  EXPECT_NE(import(types.enumeration(u"Outer::Color", i, {types.constant(u"Red", 0)}), "Outer"), -1);
  EXPECT_NE(host_enum_by_name("Outer::Color"), NO_NODE);
  EXPECT_EQ(host_enum_by_name("Outer::Outer::Color"), NO_NODE);
  // A nested UDT without a name is made anonymous.
  const uint32_t before = host_struct_count();
  // There is no name to look the structure up by, so the number of host structures before and
  // after shows that one was made.
  EXPECT_NE(import(types.udt(u"", 4, {types.member(u"b", i, 0)}), "Outer"), -1);
  EXPECT_EQ(host_struct_count(), before + 1);
}

// The guards are filled by hand to imitate an import in progress. Reached by value, such a type
// fails with -1. Reached by reference it is acceptable: the result is the host's id when the name
// is known there, otherwise 0.
TEST_F(TypeImportTest, MetAgainWhileImported) {
  const ULONG i = types.int_type();
  const ULONG s = types.udt(u"Busy", 4, {types.member(u"a", i, 0)});
  // This guard holds type indexes, so it stops only the very same record.
  type_import_guard.insert(s);
  EXPECT_EQ(import(s, nullptr, false), -1);
  EXPECT_EQ(import(s, nullptr, true), 0);  // unknown to the host yet
  type_import_guard.clear();
  type_name_guard.insert("Busy");
  // A second record with the same name has another index, so only the name guard can recognise it.
  const ULONG same_name = types.udt(u"Busy", 4, {});
  EXPECT_EQ(import(same_name), -1);
  type_name_guard.clear();
  // With both guards empty the structure is really created. That gives the by-reference import
  // below an id to return, and it is the one creation that the counter shows at the end.
  const int32_t id = import(s);
  type_name_guard.insert("Busy");
  EXPECT_EQ(import(same_name, nullptr, true), id);
  type_name_guard.clear();
  EXPECT_EQ(struct_count, 1u);

  // The same structure reached by value through its own base.
  const ULONG d = types.udt(u"Loop", 8, {types.member(u"y", i, 0)});
  // The base record needs the index of the UDT, so it can be added only after the UDT exists.
  types[d].children.push_back(types.base_class(d, 4));
  const int32_t loop = import(d);
  ASSERT_NE(loop, -1);
  // The base is not flattened into itself; the padding keeps the structure the type's size.
  EXPECT_EQ(members_of(loop), (Members{"0 4 int y", "4 4 untyped "}));
  EXPECT_TRUE(guards_empty());
}

// ImportType fills the structure up to the size of the type. Tail ends at 4 + 1 = 5 bytes, so 3
// untyped bytes follow to reach 8. A UDT with no members becomes padding alone.
TEST_F(TypeImportTest, StructureIsAsLargeAsItsType) {
  const ULONG i = types.int_type(), c = types.base(2, 1);
  EXPECT_EQ(members_of(import(types.udt(u"Tail", 8, {types.member(u"a", i, 0), types.member(u"b", c, 4)}))),
            (Members{"0 4 int a", "4 1 char b", "5 3 untyped "}));
  EXPECT_EQ(members_of(import(types.udt(u"Nothing", 1, {}))), (Members{"0 1 untyped "}));
  // Union members all start at offset 0, so the filler must span the full 8 bytes and not just the
  // 4 bytes after the int.
  EXPECT_EQ(members_of(import(types.udt(u"U", 8, {types.member(u"a", i, 0)}, 2))),
            (Members{"#0 4 int a", "#1 8 untyped "}));
}

// The host refuses these names, so the comma and the space each become an underscore. The
// sanitized name goes to the host, while the exact name is kept in the type library. Both are
// counted, which is why one record raises its counter by 2.
TEST_F(TypeImportTest, RefusedNameFallsBackToTheSanitizedOneAndTheLibrary) {
  const ULONG i = types.int_type();
  const ULONG s = types.udt(u"Pair<int, int>", 8, {types.member(u"a", i, 0), types.member(u"b", i, 4)});
  const int32_t sid = import(s);
  ASSERT_NE(sid, -1);
  EXPECT_STREQ(host_struct_name(sid), "Pair<int__int>");
  EXPECT_EQ(members_of(sid), (Members{"0 4 int a", "4 4 int b"}));
  EXPECT_NE(library_type("Pair<int, int>"), "");
  EXPECT_EQ(struct_count, 2u);

  const ULONG e = types.enumeration(u"Flags<1, 2>", i, {types.constant(u"F1", 1), types.constant(u"F2", 2)});
  const int32_t eid = import(e);
  ASSERT_NE(eid, -1);
  EXPECT_STREQ(host_enum_name(eid), "Flags<1__2>");
  EXPECT_EQ(host_enum_const_count(eid), 2u);
  EXPECT_NE(library_type("Flags<1, 2>"), "");
  EXPECT_EQ(enum_count, 2u);
  EXPECT_TRUE(guards_empty());
}

// The structure found under the sanitized name is returned unchanged, so the single count comes
// from the library copy.
TEST_F(TypeImportTest, LibraryCopyWhenTheHostHasTheSanitizedNameAlready) {
  const ULONG i = types.int_type();
  // The sanitized name is a structure already: it is the result, and the library copy is made.
  const type_id_t existing = host_add_struct(NO_ADDRESS, "T<a__b>", 0);
  const ULONG s = types.udt(u"T<a, b>", 4, {types.member(u"a", i, 0)});
  EXPECT_EQ(import(s), static_cast<int32_t>(existing));
  EXPECT_NE(library_type("T<a, b>"), "");
  EXPECT_EQ(struct_count, 1u);

  // The library holds the exact name as another kind of type: nothing is stored.
  const ULONG t = typedef_of(u"V<a, b>", i);
  EXPECT_EQ(import(t), 0);
  const std::string held = library_type("V<a, b>");
  const type_id_t other = host_add_struct(NO_ADDRESS, "V<a__b>", 0);
  EXPECT_EQ(import(types.udt(u"V<a, b>", 4, {types.member(u"a", i, 0)})), static_cast<int32_t>(other));
  EXPECT_EQ(library_type("V<a, b>"), held);
  EXPECT_EQ(struct_count, 1u);
}

// A failed library copy does not fail the import: the structure under the sanitized name remains
// the result, and it alone is counted.
TEST_F(TypeImportTest, LibraryHeadThatCannotBeEncodedStoresNothing) {
  const ULONG c = types.base(2, 1);
  std::vector<ULONG> members;
  // The three letters are the base-26 digits of k, lowest first, which keeps all 4096 names
  // different: 0 gives maaa and 4095 gives mnbg. One byte per member at offset k fills the type
  // without gaps.
  for (DWORD k = 0; k < 4096; ++k) members.push_back(types.member(u"m" + std::u16string(1, char16_t(u'a' + k % 26)) +
                                                                      std::u16string(1, char16_t(u'a' + k / 26 % 26)) +
                                                                      std::u16string(1, char16_t(u'a' + k / 676)),
                                                                  c, k));
  const ULONG big = types.udt(u"Big<1, 2>", 4096, members);
  const int32_t id = import(big);
  ASSERT_NE(id, -1);
  EXPECT_EQ(library_type("Big<1, 2>"), "");
  EXPECT_EQ(struct_count, 1u);
  EXPECT_TRUE(guards_empty());
}

TEST_F(TypeImportTest, EnumSizeCodes) {
  // Sizes 1, 2, 4 and 8 give their power of two plus one, so 8 = 2^3 gives 4, and 128 gives 7.
  // Sizes 0, 3 and 256 give 0. Only the low three bits of the result are compared.
  const std::pair<uint64_t, uint8_t> cases[] = {{1, 1}, {2, 2}, {4, 3}, {8, 4}, {3, 0}, {0, 0}, {128, 7}, {256, 0}};
  for (auto [size, code] : cases) EXPECT_EQ(enum_size_code(size) & 7, code) << size;
}

} // namespace
} // namespace dbghelp_import_test
