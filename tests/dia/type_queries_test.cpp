// Qualified names, type sizes, data flags and operand information of DIA types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbwrite/data_flags.h"
#include "dia/qualified_name.h"
#include "dia/type_queries.h"
#include "dia_test_support.h"
#include "fake_dia.h"
#include "plugin/glue/formatted_text.h"
#include "plugin/glue/host_database_helpers.h"
#include "zelk/host_api.h"

namespace {

using DIA::DiaSymbol;
using dia_test::FakeSymbol;

class TypeQueries : public dia_test::SessionTest {};

TEST_F(TypeQueries, QualifiedNamesOfNestedTypes) {
  open("pdb_cpp");
  EXPECT_EQ(DIA::QualifiedTypeName(global(SymTagUDT, u"Point")), "Point");
  EXPECT_EQ(DIA::QualifiedTypeName(global(SymTagUDT, u"Outer::Inner")), "Outer::Inner");
  EXPECT_EQ(DIA::QualifiedTypeName(global(SymTagEnum, u"Outer::Mode")), "Outer::Mode");
  com_ptr_holder_t<IDiaSymbol> outer = global(SymTagUDT, u"Outer");
  // The anonymous members' types are named after their id.
  size_t anonymous = 0;
  for (const auto& nested : children(outer, SymTagUDT)) {
    const DiaSymbol record(nested);
    // Outer also has nested types with names of their own; only those called exactly "__unnamed"
    // take the id.
    if (!record.name.equals(u"__unnamed")) continue;
    ++anonymous;
    EXPECT_EQ(DIA::QualifiedTypeName(nested), make_formatted("Outer::__unnamed$%08lx", record.symIndexId));
  }
  // The count keeps the loop honest: had no anonymous type been found, it would have passed
  // without comparing anything.
  EXPECT_EQ(anonymous, 2u);
  EXPECT_EQ(DIA::QualifiedTypeName(nullptr), "");
  EXPECT_TRUE(zelk::ui::warnings().empty());
}

// A chain of stand-in classes: names[0] innermost.
struct fake_chain {
  // The vector gets its final size before any address is taken, because each symbol points at the
  // next as its class parent. Growing or copying the chain would leave those links at the old
  // elements. Ids count up from 0x12A, and a null name leaves the property unset.
  explicit fake_chain(std::initializer_list<const char16_t*> names) : symbols(names.size()) {
    size_t i = 0;
    for (const char16_t* name : names) {
      symbols[i].set(0, &FakeSymbol::v_symIndexId, DWORD(0x12A + i));
      if (name) symbols[i].set(4, &FakeSymbol::v_name, static_cast<const OLECHAR*>(name));
      if (i > 0) symbols[i - 1].set(20, &FakeSymbol::v_classParent, static_cast<IDiaSymbol*>(&symbols[i]));
      ++i;
    }
  }
  // The holder does not keep the symbols alive, so the chain has to outlive what it returns.
  com_ptr_holder_t<IDiaSymbol> inner() { return com_ptr_holder_t<IDiaSymbol>(&symbols[0]); }
  std::vector<FakeSymbol> symbols;
};

// The name is built by following class parents outwards. A parent's name is put in front unless
// the name already begins with it and "::", so "Top::Out::In" under "Top::Out" stays, while "A"
// under "A" becomes "A::A". The walk ends at the first parent without a name: "In" below a
// nameless class in "Top" is just "In", since joining across the gap would make a false path.
TEST_F(TypeQueries, QualifiedNameRules) {
  const struct {
    std::initializer_list<const char16_t*> names;
    const char* expected;
  } cases[] = {
      {{u"In", u"Out", u"Top"}, "Top::Out::In"},
      // Names that already carry their classes (as PDB type records do) are not doubled.
      {{u"Top::Out::In", u"Top::Out", u"Top"}, "Top::Out::In"},
      {{u"__unnamed"}, "__unnamed$0000012a"},
      {{u"__unnamed", u"Out"}, "Out::__unnamed$0000012a"},
      {{u"__unnamed_1"}, "__unnamed_1"},
      {{u"In", nullptr, u"Top"}, "In"},
      {{u"In", u"", u"Top"}, "In"},
      {{u""}, ""},
      {{nullptr}, ""},
      {{u"A", u"A"}, "A::A"},
      {{u"x\u4E2D"}, "x?"},
  };
  for (const auto& c : cases) {
    fake_chain chain(c.names);
    EXPECT_EQ(DIA::QualifiedTypeName(chain.inner()), c.expected);
  }
  EXPECT_TRUE(zelk::ui::warnings().empty());

  fake_chain unreadable({u"__unnamed"});
  // The id is the getter that fails here. The name is still produced, with 0 in place of the id,
  // and the failure is reported once.
  unreadable.symbols[0].results[0] = E_FAIL;
  EXPECT_EQ(DIA::QualifiedTypeName(unreadable.inner()), "__unnamed$00000000");
  EXPECT_EQ(zelk::ui::warnings().size(), 1u);
}

// A type answers with its own length and a data symbol with the length of its type, so a bit field
// gives the size of its declared type and not its width in bits. A null symbol, or one with
// neither length nor type, gives 0.
TEST_F(TypeQueries, TypeSizes) {
  open("pdb_cpp");
  com_ptr_holder_t<IDiaSymbol> flags = global(SymTagUDT, u"Flags");
  EXPECT_EQ(DIA::TypeSize(child(flags, SymTagData, u"mode")), 4u);  // a bit field: its type's size
  EXPECT_EQ(DIA::TypeSize(child(flags, SymTagData, u"big")), 8u);
  EXPECT_EQ(DIA::TypeSize(global(SymTagData, u"g_origin")), 8u);
  EXPECT_EQ(DIA::TypeSize(global(SymTagData, u"g_const_table")), 16u);
  EXPECT_EQ(DIA::TypeSize(flags), 16u);
  EXPECT_EQ(DIA::TypeSize(nullptr), 0u);
  FakeSymbol nothing;  // no length, no type
  EXPECT_EQ(DIA::TypeSize(com_ptr_holder_t<IDiaSymbol>(&nothing)), 0u);
}

// The getters each type load calls, by tag: a structure or an enumeration whole (its import
// reads it all), any other type what its readers take and no more.
TEST(TypeLoads, FetchOnlyWhatTheirReadersRead) {
  const std::vector<int> item = {0, 1, 3, 11, 18};
  const std::vector<int> converted = {0, 1, 3, 11, 12, 18, 22, 23, 44};
  FakeSymbol whole_fake;
  const DiaSymbol whole_record{com_ptr_holder_t<IDiaSymbol>(&whole_fake)};
  const std::vector<int> whole = whole_fake.calls;
  const struct {
    const char* what;
    void (*load)(DiaSymbol&, const com_ptr_holder_t<IDiaSymbol>&);
    DWORD tag;
    const std::vector<int>& calls;
  } cases[] = {
      {"item pointer", DIA::LoadItemType, SymTagPointerType, item},
      {"item structure", DIA::LoadItemType, SymTagUDT, whole},
      {"converted pointer", DIA::LoadConvertedType, SymTagPointerType, converted},
      {"converted function", DIA::LoadConvertedType, SymTagFunctionType, converted},
      {"converted typedef", DIA::LoadConvertedType, SymTagTypedef, converted},
      {"converted structure", DIA::LoadConvertedType, SymTagUDT, whole},
      {"converted enumeration", DIA::LoadConvertedType, SymTagEnum, whole},
  };
  for (const auto& c : cases) {
    FakeSymbol fake;
    fake.set(1, &FakeSymbol::v_symTag, c.tag);
    fake.set(12, &FakeSymbol::v_count, DWORD(3));
    DiaSymbol record;
    // Left over on purpose: a load that skips the name must still clear it, or a reused record
    // would carry the name of the previous type.
    record.name = bstr_holder_t(SysAllocString(u"stale"));
    c.load(record, com_ptr_holder_t<IDiaSymbol>(&fake));
    EXPECT_EQ(fake.calls, c.calls) << c.what;
    EXPECT_EQ(record.symTag, c.tag) << c.what;
    EXPECT_FALSE(record.name.get()) << c.what;  // the record starts empty
    EXPECT_EQ(record.count, c.calls == item ? 0u : 3u) << c.what;
  }
  DiaSymbol none;
  none.symIndexId = 5;
  DIA::LoadConvertedType(none, nullptr);
  // A null symbol also resets the record instead of leaving the old id in place.
  EXPECT_EQ(none.symIndexId, 0u);
}

class GlobalTypes : public TypeQueries {
protected:
  uint32_t flags_of(const char16_t* name) { return DIA::TypeFlags(DiaSymbol(global(SymTagData, name))); }
};

// Arrays take the flags of their element, so g_ints equals g_int and g_pairs equals g_pair, except
// that character arrays become strings. Plain integers add the number format that the host
// currently uses, which is why it is asked for and not written as a constant.
TEST_F(GlobalTypes, DataFlagsOfEveryKind) {
  open("dia_globals");
  const uint32_t number = host_number_flags();
  const struct {
    const char16_t* name;
    uint32_t flags;
  } cases[] = {
      {u"g_chars", 0x50000400u},
      {u"g_wchars", 0x50000400u},
      {u"g_ints", data_flags_for_size(4) | number},
      {u"g_char", data_flags_for_size(1) | 0x03300000u},
      {u"g_byte", data_flags_for_size(1) | number},
      {u"g_short", data_flags_for_size(2) | number},
      {u"g_int", data_flags_for_size(4) | number},
      {u"g_uint", data_flags_for_size(4) | number},
      {u"g_long", data_flags_for_size(4) | number},
      {u"g_ulong", data_flags_for_size(4) | number},
      {u"g_longlong", data_flags_for_size(8) | number},
      {u"g_float", 0x8CC00400u},
      {u"g_double", 0x9CC00400u},
      {u"g_longdouble", 0x9CC00400u},  // 8 bytes under the Microsoft ABI
      {u"g_bool", data_flags_for_size(1)},
      {u"g_pointer", data_flags_for_size(ptr_size_for_type(0x400)) | 0x05500000u},
      {u"g_pair", 0x60000400u},
      {u"g_pairs", 0x60000400u},
      {u"g_shade", data_flags_for_size(4) | 0x08800000u},
      {u"g_bits", 0x60000400u},
  };
  for (const auto& c : cases) EXPECT_EQ(flags_of(c.name), c.flags) << win32::utf8_from_utf16(c.name);
  EXPECT_EQ(DIA::TypeFlags(DiaSymbol(global(SymTagFunction, u"mainCRTStartup"))), 0x10000600u);
  EXPECT_EQ(DIA::TypeFlags(DiaSymbol()), 0u);
  // Guards the table above: if the size flags were 0, the g_bool row, which expects nothing else,
  // would pass for a type that was not recognised at all.
  EXPECT_NE(data_flags_for_size(1), 0u);
}

TEST_F(GlobalTypes, FlagsOfBlocksAndVoid) {
  open("pdb_cpp");
  auto blocks = children(global(SymTagFunction, u"nested_blocks"), SymTagBlock);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(DIA::TypeFlags(DiaSymbol(blocks.front())), 0x600u);
  DiaSymbol void_type;
  // Given an id so that the record is not the empty one, whose flags are 0 as well. The copies
  // made from it below inherit the id.
  void_type.symIndexId = 1;
  void_type.symTag = SymTagBaseType;
  void_type.baseType = btVoid;
  EXPECT_EQ(DIA::TypeFlags(void_type), 0u);
  DiaSymbol float16(void_type);
  float16.baseType = btFloat;
  float16.length = 16;
  EXPECT_EQ(DIA::TypeFlags(float16), data_flags_for_size(16) | 0x0CC00000u);
  // The same record with only its length changed. A float of the processor's tbyte size has a form
  // of its own, so that size is tested apart from the plain 16-byte float above.
  float16.length = host_processor.tbyte_size;
  EXPECT_EQ(DIA::TypeFlags(float16), 0x4CC00400u);
  DiaSymbol three_byte_char(void_type);
  three_byte_char.baseType = btChar;
  three_byte_char.length = 3;
  // No data class has 3 bytes, so only the character format remains and the size part is 0.
  EXPECT_EQ(DIA::TypeFlags(three_byte_char), 0x03300000u);  // no data class
}

// The value of a field of the packed record (a reference to it would be misaligned).
template <typename T>
T field(T value) {
  return value;
}

class OperandInfo : public TypeQueries {
protected:
  void SetUp() override {
    TypeQueries::SetUp();
    // Filled with a pattern so that a field expected to be 0 must really have been written, and
    // bytes outside the chosen form can be seen to stay untouched.
    std::memset(&info_, 0xAB, sizeof info_);
  }
  // Returns what TypeOperandInfo returns: the given buffer when the type needs extra information,
  // or null when its flags say enough. The default address 0xFFFFFFFF stands for no address, as
  // for a structure member.
  host_operand_info_t* of(const char16_t* name, uint32_t address = 0xFFFFFFFFu) {
    com_ptr_holder_t<IDiaSymbol> data = global(SymTagData, name);
    return DIA::TypeOperandInfo(data, &info_, address);
  }
  host_operand_info_t info_;
};

TEST_F(OperandInfo, FormsOfEveryKind) {
  open("dia_globals");
  EXPECT_EQ(of(u"g_chars"), &info_);
  EXPECT_EQ(field(info_.string_type), 0u);
  EXPECT_EQ(of(u"g_wchars"), &info_);
  EXPECT_EQ(field(info_.string_type), 3u);
  // Plain numbers, and arrays of them, have nothing to add to their flags, so they give null.
  EXPECT_EQ(of(u"g_int"), nullptr);
  EXPECT_EQ(of(u"g_ints"), nullptr);
  EXPECT_EQ(of(u"g_float"), nullptr);

  // A pointer member (no address): the reference type of the database's lowest address.
  std::memset(&info_, 0xAB, sizeof info_);
  // The buffer was filled again just before, so the zeros expected below cannot be left over from
  // the string forms.
  ASSERT_EQ(of(u"g_pointer"), &info_);
  EXPECT_EQ(field(info_.ri.reference_type), host_default_reference_type(host_database_info.min_address));
  EXPECT_EQ(field(info_.ri.target), 0u);
  EXPECT_EQ(field(info_.ri.base), 0xFFFFFFFFu);
  EXPECT_EQ(field(info_.ri.target_delta), 0u);
  EXPECT_EQ(field(info_.ri.flags), 0u);

  EXPECT_EQ(DIA::TypeOperandInfo(nullptr, &info_, 0xFFFFFFFFu), nullptr);
}

TEST_F(OperandInfo, StructuresAndEnumerationsAreImportedByReference) {
  open("dia_globals");
  ASSERT_EQ(of(u"g_pair"), &info_);
  const uint32_t pair_id = field(info_.tid);
  EXPECT_NE(pair_id, 0xFFFFFFFFu);
  // Asking for the operand information is what brings the structure into the database; afterwards
  // it can be found there by name under the same id.
  EXPECT_EQ(pair_id, static_cast<uint32_t>(host_struct_by_name("Pair")));
  ASSERT_EQ(of(u"g_pairs"), &info_);
  // An array refers to its element's structure and gets the id already handed out, so no second
  // Pair is made.
  EXPECT_EQ(field(info_.tid), pair_id);
  std::memset(&info_, 0xAB, sizeof info_);
  ASSERT_EQ(of(u"g_shade"), &info_);
  EXPECT_NE(field(info_.ec.tid), 0xFFFFFFFFu);
  EXPECT_EQ(field(info_.ec.serial), 0u);
  EXPECT_EQ(field(info_.raw[5]), 0xAB);  // bytes the form does not name stay as they were
}

TEST_F(OperandInfo, ExternalDefinitionsGetTheOffsetForm) {
  open("dia_globals");
  // The database needs a real program with imports, since the segment searched for below exists
  // only once one is loaded.
  ASSERT_TRUE(zelk::load_pe_file(dia_test::fixture_file("sample", ".exe")));
  uint32_t extern_ea = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < host_area_count(host_segments); ++i) {
    auto* seg = static_cast<host_segment_record_t*>(host_area_by_index(host_segments, i));
    // An area may come back null, so it is checked before its type is read. With several external
    // segments the last one is used, and any of them would do.
    if (seg && seg->type == HOST_SEG_XTRN) extern_ea = seg->start;
  }
  ASSERT_NE(extern_ea, 0xFFFFFFFFu);
  // The same g_int gives null without an address. At an external definition the address decides
  // and not the type, so even a plain int gets the offset form, with the reference type that suits
  // that address.
  ASSERT_EQ(of(u"g_int", extern_ea), &info_);
  EXPECT_EQ(field(info_.ri.reference_type), host_default_reference_type(extern_ea));
  EXPECT_EQ(field(info_.ri.base), 0xFFFFFFFFu);
}

} // namespace
