// ImageHlp::BuildType over type records from the stand-in: the exact bytes of base, pointer,
// array, virtual-table and function types, the calling conventions, parameter names and
// registers from scope symbols, and the failures that leave both strings empty.
#include <string>
#include <vector>

#include "dbghelp/build_type.h"
#include "dbwrite/arg_location.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/cv_registers.h"
#include "dbwrite/dt_buffer.h"
#include "dbwrite/not_convertible.h"
#include "build_support.h"
#include "tests/support/base_type_cases.h"
#include "zelk/host_enums.h"
#include "zelk/host_structs.h"
#include "zelk/host_typelib.h"

namespace dbghelp_build_test {
namespace {

// BasicType and CodeView values the records carry.
enum : DWORD {
  btNoType = 0,
  btVoid = 1,
  btChar = 2,
  btWChar = 3,
  btInt = 6,
  btUInt = 7,
  btFloat = 8,
  btBCD = 9,
  btBool = 10,
  btLong = 13,
  btULong = 14,
  btCurrency = 25,
  btDate = 26,
  btVariant = 27,
  btComplex = 28,
  btBit = 29,
  btBSTR = 30,
  btHresult = 31,
};
constexpr DWORD near_c = 0, far_c = 1, near_pascal = 2, near_fast = 4, skipped = 6, near_std = 7, far_std = 8,
                near_sys = 9, thiscall = 11, mipscall = 12, generic = 13;
constexpr ULONG cv_ecx = 18, cv_edxeax = 212;

std::string dt(uint32_t n) { return hex(std::string(dt_buffer_t(n).view())); }
using test_support::named_type_ref;
std::string ref(const std::string& name) { return named_type_ref(name); }
std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts)
    if (!p.empty()) out += (out.empty() ? "" : " ") + p;
  return out;
}

class BuildType : public BuildTest {
protected:
  // The bytes of a build (fields and scope optional); "<nothing>" for false, "<not
  // convertible>" for the throw (both strings then checked empty).
  std::string bytes(ULONG index, const ImageHlp::scope_symbols_t* scope = nullptr, std::string* names = nullptr) {
    const ImageHlp::typeinfoex_t record = types.record(index);
    type_string_t type;
    fields_string_t fields;
    type.assign("stale");
    fields.assign("stale");
    try {
      const bool built = ImageHlp::BuildType(record, type, names ? &fields : nullptr, scope, false);
      if (names) *names = hex(fields);
      EXPECT_EQ(built, !type.empty());
      if (!built) return "<nothing>";
    } catch (const not_convertible&) {
      EXPECT_TRUE(type.empty());
      if (names) {
        EXPECT_TRUE(fields.empty());
      }
      return "<not convertible>";
    }
    return hex(type);
  }
  std::string int4() { return hex_byte(host_int_type_for_size(4)); }
};

TEST_F(BuildType, BaseTypes) {
  host_processor.tbyte_size = 10;
  for (const test_support::base_type_case& c : test_support::base_type_cases()) {
    SCOPED_TRACE(testing::Message() << "BaseType " << c.base_type << " Length " << c.length);
    EXPECT_EQ(bytes(types.base(c.base_type, c.length)), c.bytes.empty() ? "<nothing>" : c.bytes);
  }
}

TEST_F(BuildType, ComBaseTypesAreStoredBeforeTheReference) {
  for (const auto& [base_type, name] : test_support::com_base_types) {
    EXPECT_EQ(bytes(types.base(base_type, 4)), ref(name)) << name;
    EXPECT_GT(host_get_named_type(host_local_type_library, name.c_str(), 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
              0)
        << name;
  }
}

TEST_F(BuildType, TagsWithoutAFormAndRecordsWithoutAnIndex) {
  // SymIndex 0: false, the strings emptied, nothing thrown.
  ImageHlp::typeinfoex_t empty;
  type_string_t type;
  fields_string_t fields;
  type.assign("x");
  fields.assign("y");
  EXPECT_FALSE(ImageHlp::BuildType(empty, type, &fields, nullptr, false));
  EXPECT_TRUE(type.empty());
  EXPECT_TRUE(fields.empty());

  const ULONG integer = types.base(btInt, 4);
  for (DWORD tag :
       {DWORD(SymTagBaseClass), DWORD(SymTagFunctionArgType), DWORD(SymTagCustom), DWORD(SymTagFriend), DWORD(40)}) {
    fake_type t;
    t.set(TI_GET_SYMTAG, tag);
    t.set(TI_GET_TYPEID, integer);
    std::string names;
    EXPECT_EQ(bytes(types.add(t), nullptr, &names), "<not convertible>") << tag;
  }
  fake_type null_tag;
  null_tag.set(TI_GET_TYPEID, integer);
  EXPECT_EQ(bytes(types.add(null_tag)), "<nothing>");
}

TEST_F(BuildType, PointersArraysAndWhatFollowsTheirType) {
  const ULONG integer = types.base(btInt, 4);
  EXPECT_EQ(bytes(types.pointer(integer)), join({"0A", int4()}));
  // A target that converts to nothing, or none at all: the pointer byte alone.
  EXPECT_EQ(bytes(types.pointer(types.base(40, 4))), "0A");
  EXPECT_EQ(bytes(types.pointer(0)), "0A");

  for (DWORD tag : {DWORD(SymTagData), DWORD(SymTagFunction), DWORD(SymTagVTable)}) {
    fake_type t;
    t.set(TI_GET_SYMTAG, tag);
    t.set(TI_GET_TYPEID, integer);
    EXPECT_EQ(bytes(types.add(t)), int4()) << tag;
    t.set(TI_GET_TYPEID, 0);
    EXPECT_EQ(bytes(types.add(t)), "<nothing>") << tag;
  }

  fake_type array;
  array.set(TI_GET_SYMTAG, SymTagArrayType);
  array.set(TI_GET_TYPEID, integer);
  array.set(TI_GET_COUNT, 0x7FFE);
  EXPECT_EQ(bytes(types.add(array)), join({"1B", dt(0x7FFE), int4()}));
  array.set(TI_GET_COUNT, 0x7FFF);
  array_dim_buffer_t dim;
  dim.encode(0x7FFF, 0);
  EXPECT_EQ(bytes(types.add(array)), join({"0B", hex(std::string(dim.view())), int4()}));
}

TEST_F(BuildType, AChainThatComesBackToItselfIsRefused) {
  const ULONG first = types.pointer(0);
  const ULONG second = types.pointer(first);
  types[first].set(TI_GET_TYPEID, second);
  EXPECT_EQ(bytes(first), "<not convertible>");
}

TEST_F(BuildType, VirtualTableShapes) {
  fake_type shape;
  shape.set(TI_GET_SYMTAG, SymTagVTableShape);
  shape.set(TI_GET_COUNT, 3);
  EXPECT_EQ(bytes(types.add(shape)), join({"5B", dt(3), "4A 1C 83 01", dt(0)}));
  // A count the encoding cannot hold is no smaller table.
  shape.set(TI_GET_COUNT, 0x10003);
  EXPECT_EQ(bytes(types.add(shape)), "<not convertible>");
}

TEST_F(BuildType, CallingConventions) {
  const ULONG integer = types.base(btInt, 4);
  struct row {
    DWORD cv;
    std::string head;
  };
  const std::vector<row> rows = {
      {near_c, "1C 33"},   {far_c, "2C 33"},    {near_pascal, "1C 63"}, {near_fast, "1C 73"},
      {skipped, "0C 13"},  {near_std, "1C 53"}, {far_std, "2C 53"},     {near_sys, "1C 53"},
      {thiscall, "0C 83"}, {mipscall, "0C 13"}, {generic, "0C 33"},     {14, "0C 13"},
  };
  for (const row& r : rows)
    EXPECT_EQ(bytes(types.function(r.cv, integer, {integer})), join({r.head, int4(), dt(1), int4()})) << r.cv;
  // The generic convention is the database's default one.
  host_database_info.compiler_model = 0x53;
  EXPECT_EQ(bytes(types.function(generic, integer, {})), join({"0C 53", int4(), dt(0)}));
  // No argument list follows a code of 0x20.
  host_database_info.compiler_model = 0x23;
  EXPECT_EQ(bytes(types.function(generic, integer, {integer})), join({"0C 23", int4()}));
}

TEST_F(BuildType, ParameterNamesComeFromTheScope) {
  const ULONG integer = types.base(btInt, 4);
  const ULONG text = types.pointer(types.base(btChar, 1));
  const ULONG f = types.function(near_std, integer, {text});
  const ImageHlp::scope_symbols_t scope = scope_of({
      scope_symbol("local", SYMFLAG_LOCAL),
      typed(scope_symbol("p", SYMFLAG_PARAMETER), text),
  });
  std::string names;
  EXPECT_EQ(bytes(f, &scope, &names), join({"1C 53", int4(), dt(1), "0A 32"}));
  EXPECT_EQ(names, join({dt(1), "70"}));

  // A function record passes its scope on to its type.
  fake_type function;
  function.set(TI_GET_SYMTAG, SymTagFunction);
  function.set(TI_GET_TYPEID, f);
  EXPECT_EQ(bytes(types.add(function), &scope, &names), join({"1C 53", int4(), dt(1), "0A 32"}));
  EXPECT_EQ(names, join({dt(1), "70"}));

  // Without a scope no names; fewer parameters than arguments leave the last ones unnamed,
  // more leave the extra names unused.
  EXPECT_EQ(bytes(f, nullptr, &names), join({"1C 53", int4(), dt(1), "0A 32"}));
  EXPECT_EQ(names, "");
  const ULONG two = types.function(near_c, integer, {integer, integer});
  const ImageHlp::scope_symbols_t one = scope_of({typed(scope_symbol("a", SYMFLAG_PARAMETER), integer)});
  bytes(two, &one, &names);
  EXPECT_EQ(names, join({dt(1), "61"}));
  const ImageHlp::scope_symbols_t three =
      scope_of({typed(scope_symbol("a", SYMFLAG_PARAMETER), integer), typed(scope_symbol("b", SYMFLAG_PARAMETER), integer),
                typed(scope_symbol("c", SYMFLAG_PARAMETER), integer)});
  bytes(two, &three, &names);
  EXPECT_EQ(names, join({dt(1), "61", dt(1), "62"}));
  // A parameter of another type names no argument: the scope lacks the first one (the
  // optimiser dropped it), so the pointer parameter names the second argument only.
  const ULONG mixed = types.function(near_c, integer, {integer, text});
  const ImageHlp::scope_symbols_t dropped = scope_of({typed(scope_symbol("p", SYMFLAG_PARAMETER), text)});
  bytes(mixed, &dropped, &names);
  EXPECT_EQ(names, join({dt(0), dt(1), "70"}));
  const ImageHlp::scope_symbols_t untyped = scope_of({scope_symbol("q", SYMFLAG_PARAMETER)});
  bytes(mixed, &untyped, &names);
  EXPECT_EQ(names, "");
}

TEST_F(BuildType, StackPlacesShowADroppedParameterAndNeverReorder) {
  const ULONG integer = types.base(btInt, 4);
  const ULONG wide = types.base(btInt, 8);
  const auto at = [&](const char* name, ULONG reg, int32_t offset, ULONG type) {
    ImageHlp::scope_symbol_t s = typed(scope_symbol(name, SYMFLAG_PARAMETER | SYMFLAG_REGREL, reg), type);
    s.info.Address = static_cast<ULONG64>(static_cast<int64_t>(offset));
    return s;
  };
  std::string names;
  // The optimiser dropped the middle parameter: the last one names the last argument, not
  // the dropped one's.
  const ULONG three = types.function(near_std, integer, {integer, integer, integer});
  const ImageHlp::scope_symbols_t dropped =
      scope_of({at("a", codeview::CV_REG_EBP, 8, integer), at("c", codeview::CV_REG_EBP, 16, integer)});
  bytes(three, &dropped, &names);
  EXPECT_EQ(names, join({dt(1), "61", dt(0), dt(1), "63"}));
  // From the stack pointer at entry; a wider argument takes two slots.
  const ULONG after_wide = types.function(near_c, integer, {wide, integer, integer});
  const ImageHlp::scope_symbols_t vframe =
      scope_of({at("a", codeview::CV_ALLREG_VFRAME, 4, wide), at("c", codeview::CV_ALLREG_VFRAME, 16, integer)});
  bytes(after_wide, &vframe, &names);
  EXPECT_EQ(names, join({dt(1), "61", dt(0), dt(1), "63"}));
  // this of a __stdcall method at the first slot: the places count from the parameters.
  const ImageHlp::scope_symbols_t after_this = scope_of({at("a", codeview::CV_REG_EBP, 12, integer),
                                                         at("b", codeview::CV_REG_EBP, 16, integer),
                                                         at("c", codeview::CV_REG_EBP, 20, integer)});
  bytes(three, &after_this, &names);
  EXPECT_EQ(names, join({dt(1), "61", dt(1), "62", dt(1), "63"}));
  // Declared __cdecl, the first two in ECX and EDX: the stack places count from each other,
  // not from the slots the convention gives.
  const ULONG four = types.function(near_c, integer, {integer, integer, integer, integer});
  const ImageHlp::scope_symbols_t registers =
      scope_of({typed(scope_symbol("a", SYMFLAG_PARAMETER | SYMFLAG_REGISTER, 18), integer),
                typed(scope_symbol("b", SYMFLAG_PARAMETER | SYMFLAG_REGISTER, 19), integer),
                at("c", codeview::CV_ALLREG_VFRAME, 4, integer), at("d", codeview::CV_ALLREG_VFRAME, 8, integer)});
  bytes(four, &registers, &names);
  EXPECT_EQ(names, join({dt(1), "61", dt(1), "62", dt(1), "63", dt(1), "64"}));
}

// Visual Studio lists the pointer it passes for a structure returned by value among the
// parameters: it names no argument, not even one of its own type.
TEST_F(BuildType, TheHiddenResultPointerNamesNoArgument) {
  const ULONG integer = types.base(btInt, 4);
  const ULONG text = types.pointer(types.base(btChar, 1));
  const ULONG f = types.function(near_c, integer, {text, integer});
  for (const char* hidden : {"$ReturnUdt", "__$ReturnUdt"}) {
    const ImageHlp::scope_symbols_t scope = scope_of({typed(scope_symbol(hidden, SYMFLAG_PARAMETER), text),
                                                      typed(scope_symbol("p", SYMFLAG_PARAMETER), text),
                                                      typed(scope_symbol("n", SYMFLAG_PARAMETER), integer)});
    std::string names;
    bytes(f, &scope, &names);
    EXPECT_EQ(names, join({dt(1), "70", dt(1), "6E"})) << hidden;
  }
}

TEST_F(BuildType, VariableArgumentLists) {
  const ULONG integer = types.base(btInt, 4);
  const ULONG none = types.base(btNoType, 0);
  const ULONG f = types.function(near_c, integer, {integer, none});
  const ImageHlp::scope_symbols_t scope = scope_of(
      {typed(scope_symbol("a", SYMFLAG_PARAMETER), integer), typed(scope_symbol("b", SYMFLAG_PARAMETER), integer)});
  std::string names;
  EXPECT_EQ(bytes(f, &scope, &names), join({"1C 43", int4(), dt(1), int4()}));
  // The marker stands for no parameter: it takes no name.
  EXPECT_EQ(names, join({dt(1), "61"}));
  // Nothing after it is looked at, not even a child that would fail.
  fake_type bad;
  bad.set(TI_GET_SYMTAG, SymTagBaseClass);
  const ULONG tail = types.function(near_c, integer, {integer, none});
  types[tail].children.push_back(types.add(bad));
  EXPECT_EQ(bytes(tail), join({"1C 43", int4(), dt(1), int4()}));

  // A default convention of 0x40 still examines every argument.
  host_database_info.compiler_model = 0x43;
  EXPECT_EQ(bytes(types.function(generic, integer, {integer, integer})),
            join({"0C 43", int4(), dt(2), int4(), int4()}));
}

TEST_F(BuildType, RegistersUnderTheSpecialConvention) {
  host_database_info.compiler_model = 0xF3;
  const ULONG integer = types.base(btInt, 4);
  const ULONG wide = types.base(btInt, 8);
  const ULONG f = types.function(generic, wide, {wide, integer, integer});
  const ImageHlp::scope_symbols_t scope = scope_of({
      typed(scope_symbol("pair", SYMFLAG_PARAMETER | SYMFLAG_REGISTER, cv_edxeax), wide),
      typed(scope_symbol("counter", SYMFLAG_PARAMETER | SYMFLAG_REGISTER, cv_ecx), integer),
      typed(scope_symbol("stacked", SYMFLAG_PARAMETER), integer),
  });
  auto location = [](int first, int second) {
    type_string_t s;
    s.append_arg_location(arg_location_t(first, second));
    return hex(s);
  };
  const std::string w = hex_byte(host_int_type_for_size(8));
  std::string names;
  EXPECT_EQ(bytes(f, &scope, &names), join({"0C F3", w, location(0, -1), dt(3), w, location(0, 2), int4(),
                                            location(cv_reg_to_host_reg(cv_ecx), -1), int4(), "80"}));
  EXPECT_EQ(location(0, 2), "83 01");
  // Under other conventions no location is written.
  host_database_info.compiler_model = 0x33;
  EXPECT_EQ(bytes(f, &scope), join({"0C 33", w, dt(3), w, int4(), int4()}));

  // A result whose size the host cannot tell becomes the placeholder.
  host_database_info.compiler_model = 0xF3;
  const ULONG returns_function = types.function(generic, types.function(near_c, integer, {}), {});
  EXPECT_EQ(bytes(returns_function), join({"0C F3 30", location(0, -1), dt(0)}));
}

TEST_F(BuildType, FunctionTypesThatCannotBeBuilt) {
  const ULONG integer = types.base(btInt, 4);
  // No result type, or one that builds to nothing.
  EXPECT_EQ(bytes(types.function(near_c, 0, {})), "<not convertible>");
  EXPECT_EQ(bytes(types.function(near_c, types.base(40, 4), {})), "<not convertible>");
  // Children that cannot be listed.
  const ULONG unlisted = types.function(near_c, integer, {integer});
  types[unlisted].children_fail = true;
  EXPECT_EQ(bytes(unlisted), "<not convertible>");
  // A child that is no argument, an argument without a type, one that builds to nothing.
  fake_type data;
  data.set(TI_GET_SYMTAG, SymTagData);
  data.set(TI_GET_TYPEID, integer);
  const ULONG wrong_child = types.function(near_c, integer, {});
  types[wrong_child].children.push_back(types.add(data));
  EXPECT_EQ(bytes(wrong_child), "<not convertible>");
  EXPECT_EQ(bytes(types.function(near_c, integer, {0})), "<not convertible>");
  EXPECT_EQ(bytes(types.function(near_c, integer, {types.base(40, 4)})), "<not convertible>");
  // A failure below a pointer fails the whole type.
  std::string names;
  const ImageHlp::scope_symbols_t scope = scope_of({scope_symbol("a", SYMFLAG_PARAMETER)});
  fake_type function;
  function.set(TI_GET_SYMTAG, SymTagFunction);
  function.set(TI_GET_TYPEID, types.pointer(types.function(near_c, integer, {0})));
  EXPECT_EQ(bytes(types.add(function), &scope, &names), "<not convertible>");
}

}  // namespace
}  // namespace dbghelp_build_test

namespace dbghelp_build_test {
namespace {

std::string name_bytes(const std::string& name) { return hex(std::string(1, char(name.size() + 1)) + name); }

TEST_F(BuildType, NamedTypesAreImportedAndReferredToByName) {
  EXPECT_EQ(bytes(types.named(SymTagUDT, u"Point", 8)), "0D 01 " + name_bytes("Point"));
  EXPECT_EQ(bytes(types.named(SymTagUDT, u"Shape", 4, 1)), "0D 01 " + name_bytes("Shape"));
  EXPECT_EQ(bytes(types.named(SymTagUDT, u"Either", 4, 2)), "1D 01 " + name_bytes("Either"));
  EXPECT_NE(host_struct_by_name("Point"), NO_NODE);
  EXPECT_NE(host_struct_by_name("Either"), NO_NODE);
  const ULONG color = types.named(SymTagEnum, u"Color", 4);
  types[color].set(TI_GET_TYPEID, types.base(btInt, 4));
  EXPECT_EQ(bytes(color), "2D 01 " + name_bytes("Color"));
  EXPECT_NE(host_enum_by_name("Color"), NO_NODE);
  fake_type alias;
  alias.set(TI_GET_SYMTAG, SymTagTypedef);
  alias.name = u"count_t";
  alias.set(TI_GET_TYPEID, types.base(btUInt, 4));
  EXPECT_EQ(bytes(types.add(alias)), ref("count_t"));
  // No name: nothing to refer to.
  EXPECT_EQ(bytes(types.named(SymTagUDT, u"", 8)), "<not convertible>");
  alias.name.reset();
  EXPECT_EQ(bytes(types.add(alias)), "<not convertible>");
}

TEST_F(BuildType, AStructureUnderImportIsReachedOnlyByPointer) {
  const ULONG node = types.named(SymTagUDT, u"Node", 4);
  ASSERT_NE(host_add_struct(NO_ADDRESS, "Node", 0), NO_NODE);
  type_import_guard.insert(node);
  type_name_guard.insert("Node");
  EXPECT_EQ(bytes(types.pointer(node)), "0A 0D 01 " + name_bytes("Node"));
  EXPECT_EQ(bytes(node), "<not convertible>");
}

}  // namespace
}  // namespace dbghelp_build_test
