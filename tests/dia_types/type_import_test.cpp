// DIA::ImportType with its enumeration and structure builders, over the real engine.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dbwrite/named_types.h"
#include "dia/enum_constants.h"
#include "dia/qualified_name.h"
#include "dia/enum_type_body.h"
#include "dia/type_import.h"
#include "dia/types_container.h"
#include "dia/udt_members.h"
#include "dia/udt_type_body.h"
#include "tests/support/host_type_lines.h"
#include "type_test_support.h"
#include "zelk/host_api.h"

namespace dia_types_test {
namespace {

std::vector<std::string> members_of(type_id_t id) { return test_support::members_of(id, false); }

using test_support::constants_of;

std::string struct_comment(type_id_t id) {
  const char* text = host_get_struct_comment(id, 0);
  return text ? text : "";
}
std::string enum_comment(type_id_t id) {
  const char* text = host_get_enum_comment(id, 0);
  return text ? text : "";
}

// What the local type library holds under a name, as C; "" when nothing.
std::string library_type(const char* name) {
  const uint8_t* type = nullptr;
  const uint8_t* fields = nullptr;
  if (host_get_named_type(host_local_type_library, name, 1, &type, &fields, nullptr, nullptr, nullptr, nullptr) <= 0)
    return "";
  char buf[2048];
  if (host_print_type_line(buf, sizeof buf, host_local_type_library, type, name, nullptr, fields, nullptr) != 0)
    return "<malformed>";
  return buf;
}

class ImportTest : public TypeTest {
protected:
  int32_t import(enum SymTagEnum tag, const char16_t* name, bool as_reference = false) {
    const com_ptr_holder_t<IDiaSymbol> symbol = global(tag, name);
    const DIA::DiaSymbol record(symbol);
    return DIA::ImportType(symbol, record, as_reference);
  }
};

TEST_F(ImportTest, Refusals) {
  open_fixture("diatype_basic");
  const DIA::DiaSymbol empty;
  EXPECT_EQ(DIA::ImportType(nullptr, empty, false), -1);
  const com_ptr_holder_t<IDiaSymbol> data = global(SymTagData, u"g_int");
  EXPECT_EQ(DIA::ImportType(data, DIA::DiaSymbol(data), false), -1);
  EXPECT_TRUE(type_import_guard.empty());
  EXPECT_EQ(host_struct_count() + host_enum_count() + host_named_type_count(host_local_type_library), 0u);
}

TEST_F(ImportTest, StructuresUnionsAndRecursion) {
  open_fixture("diatype_basic");
  const int32_t self = import(SymTagUDT, u"SelfRef");
  ASSERT_NE(self, -1);
  EXPECT_EQ(self, static_cast<int32_t>(host_struct_by_name("SelfRef")));
  EXPECT_EQ(members_of(self), (std::vector<std::string>{"0 4 struct SelfRef *next", "4 4 int value"}));
  EXPECT_EQ(host_get_struct(self)->props & 0x20, 0x20u);

  // Two structures pointing to each other: the inner import refers back by name.
  const int32_t a = import(SymTagUDT, u"PingA");
  ASSERT_NE(a, -1);
  EXPECT_EQ(members_of(a), (std::vector<std::string>{"0 4 struct PingB *b", "4 4 int a"}));
  EXPECT_EQ(members_of(host_struct_by_name("PingB")), (std::vector<std::string>{"0 4 struct PingA *a", "4 2 short b", "6 2 untyped "}));
  EXPECT_EQ(struct_count, 3u);
  EXPECT_TRUE(type_import_guard.empty() && type_name_guard.empty() && udt_build_guard.empty());

  // A name the host has already: its id, nothing counted.
  EXPECT_EQ(import(SymTagUDT, u"PingB"), static_cast<int32_t>(host_struct_by_name("PingB")));
  EXPECT_EQ(struct_count, 3u);

  const int32_t number = import(SymTagUDT, u"Number");
  ASSERT_NE(number, -1);
  EXPECT_EQ(host_get_struct(number)->props & HOST_STRUCT_UNION, HOST_STRUCT_UNION);
  EXPECT_EQ(members_of(number),
            (std::vector<std::string>{"#0 4 int i", "#1 4 float f", "#2 4 unsigned char b[4]"}));
}

TEST_F(ImportTest, UnderImportByIdOrByName) {
  open_fixture("diatype_basic");
  const com_ptr_holder_t<IDiaSymbol> symbol = global(SymTagUDT, u"SelfRef");
  const DIA::DiaSymbol record(symbol);
  type_import_guard.insert(record.symIndexId);
  EXPECT_EQ(DIA::ImportType(symbol, record, false), -1);
  EXPECT_EQ(DIA::ImportType(symbol, record, true), 0);  // not in the database by that name
  EXPECT_EQ(host_struct_count(), 0u);
  type_import_guard.clear();

  type_name_guard.insert("SelfRef");
  EXPECT_EQ(DIA::ImportType(symbol, record, false), -1);
  const type_id_t made = host_add_struct(NO_ADDRESS, "SelfRef", 0);
  EXPECT_EQ(DIA::ImportType(symbol, record, true), static_cast<int32_t>(made));
  type_name_guard.clear();
  EXPECT_EQ(members_of(made).size(), 0u);
}

TEST_F(ImportTest, TypedefsGoToTheLocalTypeLibrary) {
  open_fixture("diatype_basic");
  EXPECT_EQ(import(SymTagTypedef, u"printf_fn"), 0);
  EXPECT_EQ(library_type("printf_fn"), "int (__cdecl *printf_fn)(const char *, ...)");
  EXPECT_EQ(typedef_count, 1u);
  // Known already: 0 again, nothing stored twice.
  EXPECT_EQ(import(SymTagTypedef, u"printf_fn"), 0);
  EXPECT_EQ(typedef_count, 1u);
  // A typedef named like a structure of the database gives the structure.
  const int32_t self = import(SymTagUDT, u"SelfRef");
  EXPECT_EQ(import(SymTagTypedef, u"SelfRef"), self);
  EXPECT_EQ(typedef_count, 1u);
}

TEST_F(ImportTest, NameTheHostRefusesGoesToTheLibraryToo) {
  open_fixture("diatype_basic");
  // "Pair<int,char>" is no valid host name: a structure under the validated name, and the
  // type under its own name in the local type library; counted for both.
  const int32_t id = import(SymTagUDT, u"Pair<int,char>");
  ASSERT_NE(id, -1);
  EXPECT_STREQ(host_struct_name(id), "Pair<int_char>");
  EXPECT_EQ(members_of(id), (std::vector<std::string>{"0 4 int first", "4 1 char second", "5 3 untyped "}));
  EXPECT_EQ(library_type("Pair<int,char>"), "struct Pair<int,char> { int first; char second; }");
  EXPECT_EQ(struct_count, 2u);
  // A variable of that type refers to it by its own name.
  EXPECT_EQ(converted(type_of_global(u"g_pair")), "struct Pair<int,char>");
}

TEST_F(ImportTest, EnumerationsWithNegativeAnd64BitValues) {
  open_fixture("diatype_basic");
  const int32_t signs = import(SymTagEnum, u"Signs");
  ASSERT_NE(signs, -1);
  EXPECT_EQ(constants_of(signs), (std::vector<std::string>{"Minus=4294967294", "Zero=0", "Plus=2"}));
  EXPECT_EQ(enum_comment(signs), "");
  EXPECT_EQ(host_enum_width(signs), 4u);
  EXPECT_EQ(enum_count, 1u);
  // The enumeration's id carries its underlying type.
  const uint8_t* applied = host_get_applied_type(signs, nullptr);
  ASSERT_NE(applied, nullptr);
  EXPECT_EQ(applied[0], 0x07);

  // 0x100000002 does not fit the host's 32-bit constants: cut, and the enumeration says so.
  const int32_t huge = import(SymTagEnum, u"Huge64");
  ASSERT_NE(huge, -1);
  EXPECT_EQ(constants_of(huge), (std::vector<std::string>{"Low=4294967291", "High=2"}));
  EXPECT_EQ(enum_comment(huge), "incomplete");
  EXPECT_EQ(host_enum_width(huge), 8u);
}

TEST_F(ImportTest, ConstantNamesTakenByAnotherEnumeration) {
  open_fixture("diatype_basic");
  // Holder::Kind takes KindA and KindB first; Kind cannot have them and says so.
  const int32_t holder = import(SymTagUDT, u"Holder");
  ASSERT_NE(holder, -1);
  const type_id_t nested = host_enum_by_name("Holder::Kind");
  ASSERT_NE(nested, NO_NODE);
  EXPECT_EQ(constants_of(nested), (std::vector<std::string>{"KindA=10", "KindB=20"}));
  const int32_t kind = import(SymTagEnum, u"Kind");
  ASSERT_NE(kind, -1);
  EXPECT_TRUE(constants_of(kind).empty());
  EXPECT_EQ(enum_comment(kind), "incomplete");
  EXPECT_EQ(constants_of(nested).size(), 2u);
}

TEST_F(ImportTest, AnUnrelatedEnumerationOfTheSameShortNameIsNotDeleted) {
  open_fixture("diatype_basic");
  // Holder's anonymous enumeration shows as "__unnamed$<id>" but is imported as
  // "Holder::__unnamed$<id>": an enumeration that bears the short name is another one.
  const com_ptr_holder_t<IDiaSymbol> holder = global(SymTagUDT, u"Holder");
  com_ptr_holder_t<IDiaSymbol> anonymous;
  for (const auto& e : children(holder, SymTagEnum))
    if (DIA::DiaSymbol(e).display_name().rfind("__unnamed$", 0) == 0) anonymous = e;
  ASSERT_TRUE(anonymous);
  const DIA::DiaSymbol record(anonymous);
  const std::string short_name = record.display_name();
  ASSERT_NE(DIA::QualifiedTypeName(anonymous), short_name);
  const type_id_t other = host_add_enum(NO_ADDRESS, short_name.c_str(), 0x20000400u);
  ASSERT_EQ(add_const(other, "HolderX", 7, 0xFFFFFFFFu), 0);

  const int32_t id = DIA::ImportType(anonymous, record, false);
  ASSERT_NE(id, -1);
  EXPECT_EQ(host_enum_name(other), short_name);
  EXPECT_EQ(constants_of(other), (std::vector<std::string>{"HolderX=7"}));
  EXPECT_EQ(constants_of(id), (std::vector<std::string>{"HolderY=2"}));
  EXPECT_EQ(enum_comment(id), "incomplete");
}

// A const table of an unnamed structure is typed with that structure: the const copy is
// named after the type it qualifies, and no second structure is made for it.
TEST_F(ImportTest, AConstCopyOfAnUnnamedStructureIsThatStructure) {
  open_fixture("folded_prototypes");
  const com_ptr_holder_t<IDiaSymbol> table = type_of_global(u"keywords");
  com_ptr_holder_t<IDiaSymbol> element;
  ASSERT_EQ(table->get_type(&element), S_OK);
  BOOL is_const = FALSE;
  ASSERT_EQ(element->get_constType(&is_const), S_OK);
  ASSERT_TRUE(is_const);
  DWORD unmodified = 0;
  ASSERT_EQ(element->get_unmodifiedTypeId(&unmodified), S_OK);
  com_ptr_holder_t<IDiaSymbol> plain;
  ASSERT_EQ(session_->symbolById(unmodified, &plain), S_OK);

  const std::string name = DIA::QualifiedTypeName(plain);
  EXPECT_EQ(name.rfind("__unnamed$", 0), 0u) << name;
  EXPECT_EQ(DIA::QualifiedTypeName(element), name);
  const int32_t from_const = DIA::ImportType(element, DIA::DiaSymbol(element), false);
  ASSERT_NE(from_const, -1);
  ASSERT_NE(from_const, 0);
  EXPECT_EQ(DIA::ImportType(plain, DIA::DiaSymbol(plain), false), from_const);
  EXPECT_EQ(host_struct_by_name(name.c_str()), static_cast<type_id_t>(from_const));
  EXPECT_EQ(members_of(static_cast<type_id_t>(from_const)).size(), 2u);
}

TEST_F(ImportTest, AnAnonymousUnionFlattenedIntoAStructureIsAMemberOfItsOwn) {
  open_fixture("diatype_basic");
  // The anonymous union's members come as two members at one offset: they go into a union of
  // their own, which the structure holds at that offset, and the structure is whole.
  const int32_t id = import(SymTagUDT, u"WithAnon");
  ASSERT_NE(id, -1);
  const std::vector<std::string> members = members_of(id);
  ASSERT_GE(members.size(), 2u);
  const std::string head = "4 4 union ";
  ASSERT_EQ(members[1].rfind(head + "__unnamed$", 0), 0u) << members[1];
  EXPECT_EQ(struct_comment(id), "");
  const type_id_t inner = host_struct_by_name(members[1].substr(head.size()).c_str());
  ASSERT_NE(inner, NO_NODE);
  EXPECT_EQ(members_of(inner), (std::vector<std::string>{"#0 4 int as_int", "#1 4 float as_float"}));
}

TEST_F(ImportTest, BitFieldsAtBitZeroBecomeWholeMembers) {
  open_fixture("diatype_basic");
  const int32_t id = import(SymTagUDT, u"Bits");
  ASSERT_NE(id, -1);
  EXPECT_EQ(members_of(id), (std::vector<std::string>{"0 4 unsigned int low", "4 1 char tail", "5 3 untyped "}));
  EXPECT_EQ(struct_comment(id), "incomplete");
}

TEST_F(ImportTest, BasesFlattenedVirtualBasesNotPlaced) {
  open_fixture("pdb_cpp");
  const int32_t derived = import(SymTagUDT, u"Derived");
  ASSERT_NE(derived, -1);
  EXPECT_EQ(members_of(derived), (std::vector<std::string>{
                                     "0 4 void (__thiscall *const (*___VTable)[2])(void)",
                                     "4 4 int Base::base_value",
                                     "8 4 void (__thiscall *const (*___VTable_0)[1])(void)",
                                     "16 8 double Other::weight",
                                     "24 4 int extra",
                                     "28 4 untyped ",
                                 }));
  EXPECT_EQ(host_struct_size(host_get_struct(derived)), 32u);  // Other's alignment pads the tail
  EXPECT_EQ(struct_comment(derived), "");
  // The bases exist as types of their own.
  EXPECT_NE(host_struct_by_name("Base"), NO_NODE);
  EXPECT_NE(host_struct_by_name("Other"), NO_NODE);

  // VBase lies where Diamond's virtual-base table says: not at any offset of the type.
  const int32_t diamond = import(SymTagUDT, u"Diamond");
  ASSERT_NE(diamond, -1);
  EXPECT_EQ(members_of(diamond),
            (std::vector<std::string>{"4 4 int Left::l", "12 4 int Right::r", "16 4 int d", "20 4 untyped "}));
  EXPECT_EQ(struct_comment(diamond), "incomplete");
  EXPECT_NE(host_struct_by_name("VBase"), NO_NODE);
}

// A structure is as large as the type: the padding after its last member, and an empty
// class's one byte, is an anonymous member of its own.
TEST_F(ImportTest, StructuresTakeTheTypesLength) {
  open_fixture("pdb_cpp");
  const int32_t empty = import(SymTagUDT, u"Friendly");
  ASSERT_NE(empty, -1);
  EXPECT_EQ(members_of(empty), (std::vector<std::string>{"0 1 untyped "}));
  EXPECT_EQ(host_struct_size(host_get_struct(empty)), 1u);
  // No padding: nothing added.
  const int32_t point = import(SymTagUDT, u"Point");
  ASSERT_NE(point, -1);
  EXPECT_EQ(members_of(point), (std::vector<std::string>{"0 4 int x", "4 4 int y"}));
}

TEST_F(ImportTest, NestedTypesAreImportedUnderTheirQualifiedNames) {
  open_fixture("pdb_cpp");
  const int32_t outer = import(SymTagUDT, u"Outer");
  ASSERT_NE(outer, -1);
  const std::vector<std::string> members = members_of(outer);
  ASSERT_GE(members.size(), 3u);
  EXPECT_EQ(members[0], "0 8 struct Outer::Inner inner");
  EXPECT_EQ(members[1], "8 4 enum Outer::Mode mode");
  EXPECT_NE(host_struct_by_name("Outer::Inner"), NO_NODE);
  EXPECT_NE(host_enum_by_name("Outer::Mode"), NO_NODE);
  EXPECT_EQ(library_type("Outer::size_type"), "int Outer::size_type");
}

// The local-type-library forms, built directly.
TEST_F(ImportTest, TypeStringBodies) {
  open_fixture("diatype_basic");
  type_string_t body;
  fields_string_t names;
  uint8_t alignment = 9;
  {
    const com_ptr_holder_t<IDiaSymbol> bits = global(SymTagUDT, u"Bits");
    // unsigned 3 bits, unsigned 5, signed 24 in int units, then a char
    EXPECT_EQ(DIA::BuildUdtType(bits, DIA::DiaSymbol(bits), body, names, alignment), 4);
    EXPECT_EQ(hex(body), "0E 08 0E 0C 0E 31 32");
    EXPECT_EQ(hex(names), hex(std::string("\x04low\x05high\x05rest\x05tail")));
    EXPECT_EQ(alignment, 0);
  }
  {
    const com_ptr_holder_t<IDiaSymbol> signs = global(SymTagEnum, u"Signs");
    bool lossy = false;
    EXPECT_EQ(DIA::BuildEnumType(signs, DIA::DiaSymbol(signs), body, names, &lossy), 3);
    std::string deltas;
    uint8_t buf[6];
    for (uint32_t d : {0xFFFFFFFEu, 2u, 2u}) {
      std::fill(buf, buf + 6, 0);
      host_encode_delta(buf, d);
      deltas += reinterpret_cast<const char*>(buf);
    }
    EXPECT_EQ(hex(body), hex(deltas));
    EXPECT_EQ(hex(names), hex(std::string("\x06Minus\x05Zero\x05Plus")));
    EXPECT_FALSE(lossy);
    const com_ptr_holder_t<IDiaSymbol> huge = global(SymTagEnum, u"Huge64");
    EXPECT_EQ(DIA::BuildEnumType(huge, DIA::DiaSymbol(huge), body, names, &lossy), 2);
    EXPECT_TRUE(lossy);
  }
  // Not a UDT, not an enumeration: -1 and both strings empty.
  body.assign("x");
  names.assign("x");
  const com_ptr_holder_t<IDiaSymbol> data = global(SymTagData, u"g_int");
  EXPECT_EQ(DIA::BuildUdtType(data, DIA::DiaSymbol(data), body, names, alignment), -1);
  EXPECT_TRUE(body.empty() && names.empty());
  EXPECT_EQ(DIA::BuildEnumType(data, DIA::DiaSymbol(data), body, names), -1);
}

TEST_F(ImportTest, TypeStringBodiesOfClasses) {
  open_fixture("pdb_cpp");
  type_string_t body;
  fields_string_t names;
  uint8_t alignment = 0;
  const com_ptr_holder_t<IDiaSymbol> derived = global(SymTagUDT, u"Derived");
  EXPECT_EQ(DIA::BuildUdtType(derived, DIA::DiaSymbol(derived), body, names, alignment), 5);
  EXPECT_EQ(hex(names), hex(std::string("\x0A___VTable\x11" "Base::base_value\x0A___VTable\x0EOther::weight\x06" "extra")));
  EXPECT_TRUE(udt_build_guard.empty());
  // A virtual base has no place in the type string: no body rather than a wrong one.
  const com_ptr_holder_t<IDiaSymbol> diamond = global(SymTagUDT, u"Diamond");
  EXPECT_EQ(DIA::BuildUdtType(diamond, DIA::DiaSymbol(diamond), body, names, alignment), -1);
  EXPECT_TRUE(body.empty() && names.empty());
  EXPECT_TRUE(udt_build_guard.empty());
}

// One type that cannot be imported fails alone; the others are imported, the load goes on.
TEST_F(ImportTest, ATypeTooLargeForTheLibraryFailsAlone) {
  open_fixture("diatype_huge");
  DIA::types_t types;
  for (enum SymTagEnum tag : {SymTagUDT, SymTagEnum, SymTagTypedef})
    for (const auto& symbol : children(global_, tag)) DIA::CollectType(types, DIA::DiaSymbol(symbol));
  ASSERT_NO_THROW(DIA::CreateTypes(types));

  // Wide<1,2> has 4096 members: as a structure under the validated name it is whole, its
  // library form cannot be written.
  const type_id_t wide = host_struct_by_name("Wide<1_2>");
  ASSERT_NE(wide, NO_NODE);
  EXPECT_EQ(host_get_struct(wide)->member_count, 4096u);
  EXPECT_EQ(library_type("Wide<1,2>"), "");
  // Table<3,4>::Code has 32768 constants: likewise.
  const type_id_t code = host_enum_by_name("Table<3_4>::Code");
  ASSERT_NE(code, NO_NODE);
  EXPECT_EQ(host_enum_const_count(code), 32768u);
  EXPECT_EQ(library_type("Table<3,4>::Code"), "");
  // The others are all there.
  EXPECT_NE(host_struct_by_name("Small"), NO_NODE);
  EXPECT_NE(host_enum_by_name("Tiny"), NO_NODE);
  EXPECT_NE(host_struct_by_name("Fine<5_6>"), NO_NODE);
  EXPECT_EQ(library_type("Fine<5,6>"), "struct Fine<5,6> { struct Small s; enum Tiny t; }");
  const std::string& log = zelk::ui::message_log();
  EXPECT_NE(log.find("[PDB] Type Wide<1,2> skipped: dt value too high\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[PDB] Type Table<3,4>::Code skipped: dt value too high\n"), std::string::npos) << log;
  EXPECT_NE(log.find("done"), std::string::npos);
  EXPECT_TRUE(type_import_guard.empty() && type_name_guard.empty());
}

} // namespace
} // namespace dia_types_test
