// ImageHlp::AddEnumConstants and ImageHlp::BuildEnumType over enumerations of the type table.
#include "import_support.h"

#include "dbghelp/type_import.h"

namespace dbghelp_import_test {
namespace {

using Constants = std::vector<std::string>;

// Fixture that builds both sides of a comparison: enumeration records in the type table as input,
// and the encoded body and name list as expected output.
class EnumTest : public ImportTest {
protected:
  // Puts an enumeration straight into the host without going through the import, so it does not
  // count as one created by this load.
  type_id_t fresh_enum(const char* name) { return host_add_enum(NO_ADDRESS, name, 0x20000400u); }

  // The body as "delta:name" pairs decoded by the host's printer is not available, so the
  // differences are compared as the encoder writes them.
  static std::string deltas(std::initializer_list<uint32_t> values) {
    std::string out;
    for (uint32_t v : values) {
      // Zeroed for each value, because the append below reads the buffer as a C string and stops
      // at the first zero byte.
      uint8_t buf[6] = {};
      host_encode_delta(buf, v);
      out += reinterpret_cast<const char*>(buf);
    }
    return out;
  }
  // Goes through append_name, so the expected list has the encoding that fields_string_t itself
  // produces.
  static std::string names(std::initializer_list<const char*> list) {
    fields_string_t out;
    for (const char* n : list) out.append_name(n);
    return out;
  }
  // Each call adds new records, so two calls give two enumerations of the same name under
  // different indexes.
  ULONG color() {
    const ULONG i = types.int_type();
    return types.enumeration(u"Color", i,
                             {types.constant(u"Red", 0), types.constant(u"Green", 1), types.constant(u"Blue", 2)});
  }
};

TEST_F(EnumTest, ConstantsInOrder) {
  const type_id_t id = fresh_enum("Color");
  EXPECT_TRUE(ImageHlp::AddEnumConstants(types.record(color()), id));
  EXPECT_EQ(constants_of(id), (Constants{"Red=0", "Green=1", "Blue=2"}));
  EXPECT_EQ(enum_comment(id), "");
}

// An empty enumeration counts as success with nothing added. A record of another tag, a blank
// record and a missing target are refused.
TEST_F(EnumTest, InvalidCallsChangeNothing) {
  const type_id_t id = fresh_enum("E");
  const ULONG i = types.int_type();
  const ULONG empty = types.enumeration(u"Empty", i, {});
  EXPECT_TRUE(ImageHlp::AddEnumConstants(types.record(empty), id));
  EXPECT_FALSE(ImageHlp::AddEnumConstants(types.record(i), id));
  EXPECT_FALSE(ImageHlp::AddEnumConstants(ImageHlp::typeinfoex_t(), id));
  EXPECT_FALSE(ImageHlp::AddEnumConstants(types.record(color()), NO_NODE));
  EXPECT_EQ(host_enum_const_count(id), 0u);

  // When the list of children cannot be fetched the call fails too, but here the target is also
  // marked, since the enumeration is real and its constants are lost.
  const ULONG broken = color();
  types[broken].children_fail = true;
  EXPECT_FALSE(ImageHlp::AddEnumConstants(types.record(broken), id));
  EXPECT_EQ(enum_comment(id), "incomplete");
}

// 0xFFFFFFFF as VT_UI4 and -1 as VT_I4 both end as the same 32 bits and are not marked, so a mark
// means that bits were really lost. With VT_EMPTY the table gives no value at all, and the
// constant is still added as 0.
TEST_F(EnumTest, ValuesAndNames) {
  struct Case {
    VARTYPE vt;
    LONGLONG value;
    uint32_t added;
    const char* comment;
  } cases[] = {
      {VT_UI4, 0xFFFFFFFFll, 0xFFFFFFFFu, ""},
      {VT_I4, -1, 0xFFFFFFFFu, ""},
      {VT_I8, (1ll << 32) + 1, 1u, "incomplete"},  // cut to 32 bits, and marked
      {VT_EMPTY, 0, 0u, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "E" + std::to_string(n);
    // Each case needs its own constant name, since a name held by another enumeration would be
    // refused. The increment happens here, so the enumeration's name above must be built first.
    // One character is enough for up to ten cases.
    const std::u16string constant = u"K" + std::u16string(1, char16_t(u'0' + n++));
    const ULONG e = types.enumeration(u"E", types.int_type(), {types.constant(constant, c.value, c.vt)});
    const type_id_t id = fresh_enum(name.c_str());
    EXPECT_TRUE(ImageHlp::AddEnumConstants(types.record(e), id));
    ASSERT_EQ(host_enum_const_count(id), 1u);
    EXPECT_EQ(host_enum_const_value(host_enum_const_by_index(id, 0)), c.added);
    EXPECT_EQ(enum_comment(id), c.comment);
  }
  // "__unnamed" is shown with the constant's own index.
  const ULONG unnamed = types.constant(u"__unnamed", 5);
  const ULONG e = types.enumeration(u"U", types.int_type(), {unnamed});
  const type_id_t id = fresh_enum("U");
  ImageHlp::AddEnumConstants(types.record(e), id);
  char expected[32];
  // Eight hexadecimal digits with leading zeros: index 0x100 would give "__unnamed$00000100".
  std::snprintf(expected, sizeof expected, "__unnamed$%08x=5", unnamed);
  EXPECT_EQ(constants_of(id), (Constants{expected}));
}

// A data member stands between two constants. Both functions must step over it and go on to the
// constant behind it.
TEST_F(EnumTest, ChildThatIsNoConstantIsSkippedAndMarked) {
  const ULONG i = types.int_type();
  const ULONG member = types.member(u"m", i, 0);
  const ULONG e = types.enumeration(u"E", i, {types.constant(u"A", 1), member, types.constant(u"C", 6)});
  const type_id_t id = fresh_enum("E");
  EXPECT_TRUE(ImageHlp::AddEnumConstants(types.record(e), id));
  EXPECT_EQ(constants_of(id), (Constants{"A=1", "C=6"}));
  EXPECT_EQ(enum_comment(id), "incomplete");

  type_string_t type;
  fields_string_t fields;
  EXPECT_EQ(ImageHlp::BuildEnumType(types.record(e), type, fields), 2);
  // The delta of C is taken from the last constant kept, 6 - 1 = 5, and the returned count of 2
  // leaves the skipped child out.
  EXPECT_EQ(hex(type), hex(deltas({1, 5})));
  EXPECT_EQ(fields, names({"A", "C"}));
}

TEST_F(EnumTest, NameClashes) {
  // An older copy of the same enumeration gives way; another enumeration keeps its constant.
  const type_id_t stale = fresh_enum("Color");
  ASSERT_EQ(add_const(stale, "Red", 0, 0xFFFFFFFFu), 0);
  const type_id_t paint = fresh_enum("Paint");
  ASSERT_EQ(add_const(paint, "Green", 1, 0xFFFFFFFFu), 0);
  // The target's name differs from the record's, so the old "Color" can exist beside it until the
  // call. Red is then freed by deleting that copy, while Green stays with Paint and is missing
  // here, which gives the mark.
  const type_id_t id = fresh_enum("Outer::Color");
  EXPECT_TRUE(ImageHlp::AddEnumConstants(types.record(color()), id));
  EXPECT_EQ(host_enum_by_name("Color"), NO_NODE);
  EXPECT_EQ(constants_of(id), (Constants{"Red=0", "Blue=2"}));
  EXPECT_EQ(constants_of(paint), (Constants{"Green=1"}));
  EXPECT_EQ(enum_comment(id), "incomplete");
}

// Unlike the stale copy in NameClashes, the first Color is created by the import itself, and that
// is what protects it.
TEST_F(EnumTest, EnumerationOfThisLoadIsNeverDeleted) {
  // Two PDB enumerations named Color: the second import must not delete the first.
  const ULONG first = color();
  const int32_t a = import(first);
  ASSERT_NE(a, -1);
  const ULONG i = types.int_type();
  const ULONG second = types.enumeration(u"Color", i, {types.constant(u"Red", 7)});
  const type_id_t b = fresh_enum("Other::Color");
  // The call still reports success although its only constant, Red, is already taken; the loss
  // shows only in the comment.
  EXPECT_TRUE(ImageHlp::AddEnumConstants(types.record(second), b));
  EXPECT_EQ(host_enum_by_name("Color"), static_cast<type_id_t>(a));
  EXPECT_EQ(constants_of(a), (Constants{"Red=0", "Green=1", "Blue=2"}));
  EXPECT_EQ(enum_comment(b), "incomplete");

  // Two constants of one name in one enumeration: the second is left out.
  const ULONG twice = types.enumeration(u"Twice", i, {types.constant(u"T", 1), types.constant(u"T", 2)});
  const int32_t t = import(twice);
  EXPECT_EQ(constants_of(t), (Constants{"T=1"}));
  EXPECT_EQ(enum_comment(t), "incomplete");
}

// The host refuses the name with a space. The constants after it must still be added, and the
// exact comparison of the comment would catch a mark written twice.
TEST_F(EnumTest, HostRefusingAConstantMarksTheEnumerationOnce) {
  const ULONG i = types.int_type();
  const ULONG e = types.enumeration(u"E", i, {types.constant(u"A", 1), types.constant(u"bad name", 2),
                                              types.constant(u"C", 3)});
  const type_id_t id = fresh_enum("E");
  EXPECT_TRUE(ImageHlp::AddEnumConstants(types.record(e), id));
  EXPECT_EQ(constants_of(id), (Constants{"A=1", "C=3"}));
  EXPECT_EQ(enum_comment(id), "incomplete");
}

// Each body entry is the difference from the value before it, modulo 2^32, and the first is
// measured from 0. For 5 then 3 that gives 5 and 3 - 5 = -2, which is 0xFFFFFFFE; 1, 2, 4, 8 gives
// 1, 1, 2, 4.
TEST_F(EnumTest, BodyDeltas) {
  struct Case {
    std::vector<std::pair<LONGLONG, VARTYPE>> values;
    std::string expected;
  } cases[] = {
      {{{0, VT_I4}, {1, VT_I4}, {2, VT_I4}}, deltas({0, 1, 1})},
      {{{1, VT_I4}, {2, VT_I4}, {4, VT_I4}, {8, VT_I4}}, deltas({1, 1, 2, 4})},
      {{{5, VT_I4}, {3, VT_I4}}, deltas({5, 0xFFFFFFFEu})},
      {{{4, VT_I4}, {4, VT_I4}}, deltas({4, 0})},
      {{{-1, VT_I4}}, deltas({0xFFFFFFFFu})},
      {{{(1ll << 32) + 2, VT_I8}}, deltas({2})},
  };
  for (const Case& c : cases) {
    std::vector<ULONG> children;
    // All children share the name N: building a body does not touch the host's constants, so names
    // cannot clash here.
    for (auto [v, vt] : c.values) children.push_back(types.constant(u"N", v, vt));
    const ULONG e = types.enumeration(u"E", types.int_type(), children);
    type_string_t type;
    fields_string_t fields;
    EXPECT_EQ(ImageHlp::BuildEnumType(types.record(e), type, fields), static_cast<int32_t>(c.values.size()));
    EXPECT_EQ(hex(type), hex(c.expected));
  }
}

TEST_F(EnumTest, BodyEdges) {
  // Both buffers are shared by the calls below on purpose: what one call leaves behind shows
  // whether the next one clears it.
  type_string_t type;
  fields_string_t fields;
  EXPECT_EQ(ImageHlp::BuildEnumType(types.record(color()), type, fields), 3);
  EXPECT_EQ(fields, names({"Red", "Green", "Blue"}));

  const ULONG empty = types.enumeration(u"Empty", types.int_type(), {});
  EXPECT_EQ(ImageHlp::BuildEnumType(types.record(empty), type, fields), 0);
  EXPECT_TRUE(type.empty() && fields.empty());

  // Fills the buffers again, so that the failing call that follows has something to clear.
  ImageHlp::BuildEnumType(types.record(color()), type, fields);
  EXPECT_EQ(ImageHlp::BuildEnumType(types.record(types.int_type()), type, fields), -1);
  EXPECT_TRUE(type.empty() && fields.empty());

  const ULONG broken = color();
  types[broken].children_fail = true;
  EXPECT_EQ(ImageHlp::BuildEnumType(types.record(broken), type, fields), -1);

  const ULONG unnamed = types.constant(u"__unnamed", 1);
  const ULONG e = types.enumeration(u"U", types.int_type(), {unnamed});
  EXPECT_EQ(ImageHlp::BuildEnumType(types.record(e), type, fields), 1);
  char expected[32];
  std::snprintf(expected, sizeof expected, "__unnamed$%08x", unnamed);
  EXPECT_EQ(fields, names({expected}));
}

} // namespace
} // namespace dbghelp_import_test
