// ImageHlp::BuildUdtType: UDT layouts from the type table into type-string bodies.
#include "import_support.h"

#include "dbghelp/build_type.h"
#include "dbghelp/type_import.h"
#include "dbwrite/dt_buffer.h"

namespace dbghelp_import_test {
namespace {

// Unlike the member tests, a body is all or nothing: the count of members on success, or -1 with
// both strings empty.
class UdtBodyTest : public ImportTest {
protected:
  // Holds plain string copies, so that a result can be compared after the builder's own buffers
  // are gone.
  struct body_t {
    int32_t n = 0;
    std::string type;
    std::string fields;
  };
  body_t body(ULONG udt) {
    body_t out;
    type_string_t type;
    fields_string_t fields;
    // Starts at a value that is not expected back, so the check for 0 proves that BuildUdtType
    // writes it, even when it fails.
    uint8_t align = 9;
    out.n = ImageHlp::BuildUdtType(types.record(udt), type, fields, align, nullptr);
    EXPECT_EQ(align, 0);
    EXPECT_TRUE(udt_build_guard.empty());
    if (out.n < 0) {
      EXPECT_TRUE(type.empty() && fields.empty());
    }
    out.type = type;
    out.fields = fields;
    return out;
  }
  // The type string of one type on its own. The bodies are compared with these strings joined
  // together, so the tests do not spell out the encoding.
  std::string built(ULONG type) {
    type_string_t t;
    EXPECT_TRUE(ImageHlp::BuildType(types.record(type), t, nullptr, nullptr, false));
    return t;
  }
  // Encodes the expected names with the same append_name that field lists use, so an empty name
  // also takes up its place.
  static std::string names(std::initializer_list<const char*> list) {
    fields_string_t out;
    for (const char* n : list) out.append_name(n);
    return out;
  }
};

// A body carries no offsets: the 3 unused bytes between b and c leave no sign in either string.
TEST_F(UdtBodyTest, MembersInOrderWithoutGaps) {
  const ULONG i = types.int_type(), c = types.base(2, 1), d = types.base(8, 8);
  const ULONG s = types.udt(u"S", 16, {types.member(u"a", i, 0), types.member(u"b", c, 4), types.member(u"c", d, 8)});
  const body_t b = body(s);
  EXPECT_EQ(b.n, 3);
  EXPECT_EQ(hex(b.type), hex(built(i) + built(c) + built(d)));
  EXPECT_EQ(b.fields, names({"a", "b", "c"}));
}

// The members of a base stand where the base stood, with the same prefixes as in a host structure,
// and building the body imports B and A as a side effect.
TEST_F(UdtBodyTest, BasesInPlace) {
  const ULONG i = types.int_type();
  const ULONG a = types.udt(u"A", 4, {types.member(u"z", i, 0)});
  const ULONG b = types.udt(u"B", 8, {types.base_class(a, 0), types.member(u"x", i, 4)});
  const ULONG d = types.udt(u"D", 12, {types.base_class(b, 0), types.member(u"y", i, 8)});
  const body_t got = body(d);
  EXPECT_EQ(got.n, 3);
  EXPECT_EQ(got.fields, names({"B::A::z", "B::x", "y"}));
  EXPECT_NE(host_struct_by_name("B"), NO_NODE);
  EXPECT_NE(host_struct_by_name("A"), NO_NODE);
}

// A UDT's members may not go backwards, so 8 followed by 4 fails, while offset 2 inside the 4-byte
// member s is accepted. Children that would only mark a host structure incomplete, such as a
// label, a virtual base or a bit field past bit 0, fail the whole body here.
TEST_F(UdtBodyTest, Layouts) {
  const ULONG i = types.int_type(), c = types.base(2, 1);
  const ULONG inner = types.udt(u"In", 4, {types.member(u"p", i, 0)});
  fake_type vt;
  vt.set(TI_GET_SYMTAG, SymTagVTable);
  vt.set(TI_GET_TYPEID, types.pointer(types.tagged(SymTagVTableShape)));
  const ULONG vtable = types.add(vt);
  const ULONG with_vtable = types.udt(u"VB", 8, {vtable, types.member(u"x", i, 4)});
  struct Case {
    const char* what;
    std::vector<ULONG> children;
    DWORD udt_kind;
    int32_t n;
  } cases[] = {
      {"union at 0", {types.member(u"a", i, 0), types.member(u"b", c, 0)}, 2, 2},
      {"descending", {types.member(u"a", i, 8), types.member(u"b", i, 4)}, 0, -1},
      {"inside a UDT member", {types.member(u"s", inner, 0), types.member(u"b", c, 2)}, 0, 2},
      {"only methods", {types.tagged(SymTagFunction, u"f")}, 0, 0},
      {"friend", {types.member(u"a", i, 0), types.tagged(SymTagFriend, u"F")}, 0, 1},
      {"unhandled tag", {types.member(u"a", i, 0), types.tagged(SymTagLabel, u"l")}, 0, -1},
      {"bit field not at bit 0", {types.bit_field(u"a", i, 0, 0, 3), types.bit_field(u"b", i, 0, 3, 5)}, 0, -1},
      {"virtual base", {types.base_class(inner, 0, TRUE)}, 0, -1},
      {"unnamed table pointer in a base", {types.base_class(with_vtable, 0)}, 0, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const ULONG s = types.udt(u"S", 16, k.children, k.udt_kind);
    EXPECT_EQ(body(s).n, k.n);
  }
  EXPECT_EQ(body(types.udt(u"V", 16, {types.base_class(with_vtable, 0)})).fields, names({"___VTable", "VB::x"}));
  // A member without a name keeps an empty entry, so that names and types still match one to one.
  EXPECT_EQ(body(types.udt(u"N", 16, {types.member(u"", i, 0)})).fields, names({""}));
  // An empty UDT is a valid body with 0 members, not a failure.
  EXPECT_EQ(body(types.udt(u"E", 1, {})).n, 0);
}

// The declared type and its length choose the first byte. Unsigned int and unsigned long are both
// 4 bytes here, yet give 0x0E and 0x3E. The value then holds width and sign: 3 unsigned bits give
// 3 * 2 + 1 = 7, and 2 bits of char give 2 * 2 = 4.
TEST_F(UdtBodyTest, BitFieldBytes) {
  struct Case {
    DWORD base_type;
    ULONG64 length;
    ULONG64 bits;
    uint8_t byte;    // 0: the body fails
    uint32_t value;  // written as dt: the bits shifted left by 1, OR 1 when unsigned
  } cases[] = {
      {7, 4, 3, 0x0E, 7},   // unsigned int f:3 on a 4-byte int
      {2, 1, 2, 0x1E, 4},   // char
      {3, 2, 1, 0x2E, 2},   // wchar_t
      {7, 2, 4, 0x2E, 9},   // unsigned short
      {14, 4, 1, 0x3E, 3},  // unsigned long
      {6, 8, 1, 0, 0},      // 8-byte int
      {10, 1, 1, 0, 0},     // bool
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_type);
    const ULONG t = types.base(c.base_type, c.length);
    const body_t b = body(types.udt(u"S", 8, {types.bit_field(u"f", t, 0, 0, c.bits)}));
    if (c.byte == 0) {
      EXPECT_EQ(b.n, -1);
      continue;
    }
    EXPECT_EQ(b.n, 1);
    // A bit field is one type byte followed by the encoded value, with nothing else in between.
    EXPECT_EQ(hex(b.type), hex(std::string(1, static_cast<char>(c.byte)) + std::string(dt_buffer_t(c.value).view())));
    EXPECT_EQ(b.fields, names({"f"}));
  }
  // A bit field of a type that is no base type.
  const ULONG e = types.enumeration(u"E", types.int_type(), {});
  EXPECT_EQ(body(types.udt(u"S", 4, {types.bit_field(u"f", e, 0, 0, 2)})).n, -1);
}

// A base that leads back to its own UDT would leave a hole in the body, so the build fails, where
// AddUdtMembers simply leaves that base out.
TEST_F(UdtBodyTest, CycleThroughBases) {
  const ULONG i = types.int_type();
  const ULONG d = types.udt(u"D", 8, {types.member(u"y", i, 0)});
  types[d].children.push_back(types.base_class(d, 4));
  EXPECT_EQ(body(d).n, -1);

  const ULONG broken = types.udt(u"X", 4, {types.member(u"a", i, 0)});
  types[broken].children_fail = true;
  EXPECT_EQ(body(broken).n, -1);
}

// The nested enumeration is imported under its full name but is no member, so only a is counted
// and named.
TEST_F(UdtBodyTest, NestedTypeLeavesTheBodyAlone) {
  const ULONG i = types.int_type();
  const ULONG inner = types.enumeration(u"Inner", i, {types.constant(u"One", 1)});
  const ULONG outer = types.udt(u"Outer", 4, {inner, types.member(u"a", i, 0)});
  const body_t b = body(outer);
  EXPECT_EQ(b.n, 1);
  EXPECT_EQ(b.fields, names({"a"}));
  EXPECT_NE(host_enum_by_name("Outer::Inner"), NO_NODE);
}

} // namespace
} // namespace dbghelp_import_test
