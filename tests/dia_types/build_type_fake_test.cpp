// DIA::BuildType on what no compiler here writes into a PDB: the base types without a C
// counterpart, sizes the fixtures lack, the generic calling convention with argument
// locations, and a virtual table too large for the encoding. Symbols from the stand-in.
#include <deque>
#include <string>
#include <vector>

#include "dbwrite/not_convertible.h"
#include "tests/dia/fake_dia.h"
#include "tests/support/base_type_cases.h"
#include "type_test_support.h"

namespace dia_types_test {
namespace {

using dia_test::FakeEnumSymbols;
using dia_test::FakeSymbol;

class BuildTypeFake : public dia_test::PluginLoaded {
protected:
  void TearDown() override {
    host_database_info.compiler_model = saved_model;
    dia_test::PluginLoaded::TearDown();
  }

  static void make_base(FakeSymbol& s, DWORD base_type, ULONGLONG length) {
    s.set(0, &FakeSymbol::v_symIndexId, DWORD(100 + base_type));
    s.set(1, &FakeSymbol::v_symTag, DWORD(SymTagBaseType));
    s.set(11, &FakeSymbol::v_baseType, base_type);
    s.set(3, &FakeSymbol::v_length, length);
  }
  std::string bytes_of(FakeSymbol& s) {
    com_ptr_holder_t<IDiaSymbol> symbol(&s);
    type_string_t type;
    try {
      DIA::BuildType(symbol, type);
    } catch (const not_convertible&) {
      return "<not convertible>";
    }
    return hex(type);
  }

  uint8_t saved_model = host_database_info.compiler_model;
};

TEST_F(BuildTypeFake, BaseTypes) {
  for (const test_support::base_type_case& c : test_support::base_type_cases()) {
    SCOPED_TRACE(testing::Message() << "baseType " << c.base_type << " length " << c.length);
    FakeSymbol s;
    make_base(s, c.base_type, c.length);
    EXPECT_EQ(bytes_of(s), c.bytes);
  }
}

TEST_F(BuildTypeFake, ComBaseTypesAreMadeSureOfAndQualifiersDropped) {
  for (const auto& [base_type, name] : test_support::com_base_types) {
    FakeSymbol s;
    make_base(s, base_type, 4);
    s.set(23, &FakeSymbol::v_constType, BOOL(1));
    EXPECT_EQ(bytes_of(s), hex(std::string(1, '=') + char(name.size() + 1) + name)) << name;
    EXPECT_GT(host_get_named_type(host_local_type_library, name.c_str(), 1, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr),
              0)
        << name;
  }
}

// An engine whose references loop (a pointer that is its own referent, a pointer to a
// function returning it) would have the conversion recurse until the stack is gone: the chain
// is given up at a depth no real type reaches, and only that type fails.
TEST_F(BuildTypeFake, ReferenceLoopsFailAlone) {
  FakeSymbol pointer;
  pointer.set(1, &FakeSymbol::v_symTag, DWORD(SymTagPointerType));
  pointer.set(18, &FakeSymbol::v_type, static_cast<IDiaSymbol*>(&pointer));
  EXPECT_EQ(bytes_of(pointer), "<not convertible>");

  FakeSymbol function, to_function;
  function.set(1, &FakeSymbol::v_symTag, DWORD(SymTagFunctionType));
  function.set(18, &FakeSymbol::v_type, static_cast<IDiaSymbol*>(&to_function));
  to_function.set(1, &FakeSymbol::v_symTag, DWORD(SymTagPointerType));
  to_function.set(18, &FakeSymbol::v_type, static_cast<IDiaSymbol*>(&function));
  EXPECT_EQ(bytes_of(to_function), "<not convertible>");

  FakeSymbol base;
  make_base(base, btInt, 4);
  FakeSymbol chain[40];
  for (int i = 0; i < 40; ++i) {
    chain[i].set(1, &FakeSymbol::v_symTag, DWORD(SymTagPointerType));
    chain[i].set(18, &FakeSymbol::v_type, static_cast<IDiaSymbol*>(i ? &chain[i - 1] : &base));
  }
  EXPECT_EQ(bytes_of(chain[39]).size(), 40 * 3 + 2u);  // 40 pointers deep still converts
}

TEST_F(BuildTypeFake, PointerToNothingAndQualifiedBit) {
  FakeSymbol none;
  make_base(none, btNoType, 0);
  FakeSymbol pointer;
  pointer.set(1, &FakeSymbol::v_symTag, DWORD(SymTagPointerType));
  pointer.set(18, &FakeSymbol::v_type, static_cast<IDiaSymbol*>(&none));
  EXPECT_EQ(bytes_of(pointer), "0A");

  FakeSymbol bit;
  make_base(bit, btBit, 1);
  bit.set(23, &FakeSymbol::v_constType, BOOL(1));
  bit.set(22, &FakeSymbol::v_volatileType, BOOL(1));
  EXPECT_EQ(bytes_of(bit), "CE 02");
}

TEST_F(BuildTypeFake, VirtualTableShapes) {
  host_database_info.compiler_model = 0x33;
  FakeSymbol shape;
  shape.set(1, &FakeSymbol::v_symTag, DWORD(SymTagVTableShape));
  shape.set(12, &FakeSymbol::v_count, DWORD(3));
  EXPECT_EQ(bytes_of(shape), "5B 04 4A 1C 83 01 01");
  // 0x10003 slots are no table of 3: no host form.
  shape.set(12, &FakeSymbol::v_count, DWORD(0x10003));
  EXPECT_EQ(bytes_of(shape), "<not convertible>");
}

// A function type int f(int, int) of calling convention 13 (generic): the database's default
// convention decides, and under the user-defined one every type carries its location.
class GenericCall : public BuildTypeFake {
protected:
  void SetUp() override {
    BuildTypeFake::SetUp();
    make_base(int_type, btInt, 4);
    function.set(0, &FakeSymbol::v_symIndexId, DWORD(7));
    function.set(1, &FakeSymbol::v_symTag, DWORD(SymTagFunctionType));
    function.set(44, &FakeSymbol::v_callingConvention, DWORD(CV_CALL_GENERIC));
    function.set(18, &FakeSymbol::v_type, static_cast<IDiaSymbol*>(&int_type));
    for (FakeSymbol& arg : args) {
      arg.set(1, &FakeSymbol::v_symTag, DWORD(SymTagFunctionArgType));
      arg.set(18, &FakeSymbol::v_type, static_cast<IDiaSymbol*>(&int_type));
      list.items.push_back(&arg);
    }
    function.children = &list;
    function.find_result = S_OK;
  }
  // A Param of the scope list, enregistered in register (0: on the stack).
  void add_param(const char16_t* name, DWORD reg) {
    DIA::scope_symbol_t& pair = scopes.emplace_back(nullptr);
    pair.data_record.symTag = SymTagData;
    pair.data_record.dataKind = DataIsParam;
    pair.data_record.locationType = reg ? LocIsEnregistered : LocIsRegRel;
    pair.data_record.registerId = reg;
    pair.data_record.name = bstr_holder_t(SysAllocString(name));
    pair.data_record.type = com_ptr_holder_t<IDiaSymbol>(&int_type);
  }
  // A Param the PDB places at offset from a register.
  void add_param_at(const char16_t* name, DWORD reg, LONG offset) {
    add_param(name, 0);
    scopes.back().data_record.registerId = reg;
    scopes.back().data_record.offset = offset;
  }
  std::string build(fields_string_t* fields = nullptr) {
    list.position = 0;
    com_ptr_holder_t<IDiaSymbol> symbol(&function);
    type_string_t type;
    DIA::BuildType(symbol, type, fields, &scopes);
    return hex(type);
  }

  FakeSymbol int_type, function;
  FakeSymbol args[2];
  FakeEnumSymbols list;
  DIA::scope_symbols_t scopes;
};

TEST_F(GenericCall, UserDefinedConventionWritesLocations) {
  host_database_info.compiler_model = 0xF3;
  add_param(u"pair", CV_REG_EDXEAX);
  add_param(u"stacked", 0);
  fields_string_t fields;
  // result in eax (01); the first argument in edx:eax (83 01); the second on the stack (80)
  EXPECT_EQ(build(&fields), "0C F3 07 01 03 07 83 01 07 80");
  EXPECT_EQ(hex(fields), hex(std::string("\x05pair\x08stacked")));
}

TEST_F(GenericCall, DefaultWithoutArgumentListAndEllipsisDefault) {
  host_database_info.compiler_model = 0x23;
  EXPECT_EQ(build(), "0C 23 07");
  // A database default of "..." still lists the arguments.
  host_database_info.compiler_model = 0x43;
  EXPECT_EQ(build(), "0C 43 07 03 07 07");
}

TEST_F(GenericCall, TheEllipsisTakesNoParameterName) {
  host_database_info.compiler_model = 0x33;
  function.set(44, &FakeSymbol::v_callingConvention, DWORD(CV_CALL_NEAR_C));
  // the second argument becomes the marker (no type)
  args[1].results[18] = S_FALSE;
  add_param(u"first", 0);
  fields_string_t fields;
  EXPECT_EQ(build(&fields), "1C 43 07 02 07");
  EXPECT_EQ(hex(fields), hex(std::string("\x06" "first")));
}

TEST_F(GenericCall, StackPlacesCountFromTheParametersNotFromTheConvention) {
  host_database_info.compiler_model = 0x33;
  function.set(44, &FakeSymbol::v_callingConvention, DWORD(CV_CALL_NEAR_C));
  // An object pointer or a hidden result pointer took the first slot: the places lie a slot
  // further than the convention says, and each parameter still names its own argument.
  add_param_at(u"first", CV_REG_EBP, 12);
  add_param_at(u"second", CV_REG_EBP, 16);
  fields_string_t fields;
  build(&fields);
  EXPECT_EQ(hex(fields), hex(std::string("\x06" "first\x07second")));
  // A lone place measures nothing (the first argument may travel in a register): by order.
  scopes.clear();
  add_param_at(u"second", CV_ALLREG_VFRAME, 8);
  build(&fields);
  EXPECT_EQ(hex(fields), hex(std::string("\x07second")));
  // Nor does a place past the last argument, or one relative to another register.
  scopes.clear();
  add_param_at(u"first", CV_REG_EBP, 8);
  add_param_at(u"second", CV_REG_EBP, 20);
  build(&fields);
  EXPECT_EQ(hex(fields), hex(std::string("\x06" "first\x07second")));
  scopes.clear();
  add_param_at(u"second", CV_REG_ESP, 12);
  build(&fields);
  EXPECT_EQ(hex(fields), hex(std::string("\x07second")));
}

} // namespace
} // namespace dia_types_test
