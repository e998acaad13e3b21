// DIA::BuildType over the real engine: every kind of type of the fixtures to its host type
// string, read as C through the host's printer and, where the bytes matter, as bytes.
#include <string>
#include <vector>

#include "dbwrite/not_convertible.h"
#include "dia/symbol_lookups.h"
#include "type_test_support.h"

namespace dia_types_test {
namespace {

class BuildTypeTest : public TypeTest {};

struct global_case {
  const char16_t* global;
  const char* c;      // the type as the host prints it
  const char* bytes;  // the type string, or null when the C text says enough
};

TEST_F(BuildTypeTest, TypesOfGlobals) {
  open_fixture("diatype_basic");
  const std::vector<global_case> cases = {
      // base types of every size
      {u"g_char", "char", "32"},
      {u"g_uchar", "unsigned char", "22"},
      {u"g_short", "short", "03"},
      {u"g_ushort", "unsigned short", "23"},
      {u"g_int", "int", "07"},
      {u"g_uint", "unsigned int", "27"},
      {u"g_long", "long", "04"},
      {u"g_ulong", "unsigned long", "24"},
      {u"g_llong", "__int64", "05"},
      {u"g_ullong", "unsigned __int64", "25"},
      {u"g_float", "float", "09"},
      {u"g_double", "double", "19"},
      {u"g_bool", "bool", "18"},
      // qualifiers on the first byte of what they qualify
      {u"g_cv_int", "const volatile int", "C7"},
      {u"g_ptr_const_char", "const char *", "0A 72"},
      {u"g_const_ptr_char", "char *const", "4A 32"},
      {u"g_void_ptr", "void *", "0A 01"},
      {u"g_int_ref", "int *", "0A 07"},
      {u"g_ptr_ptr", "int **", "0A 0A 07"},
      // arrays: the element's qualifiers on every dimension; 0x7FFE elements still the short form
      {u"g_matrix", "int [3][4]", "1B 04 1B 05 07"},
      {u"g_const_matrix", "const int [2][3]", "5B 03 5B 04 47"},
      {u"g_edge", "char [32766]", "1B FF FF 32"},
      {u"g_past_edge", "char [32767]", nullptr},
      // calling conventions (model byte 0x33), the variable argument list
      {u"g_cdecl_fn", "int (__cdecl *)(int, char)", "0A 1C 33 07 03 07 32"},
      {u"g_stdcall_fn", "int (__stdcall *)(int, char)", "0A 1C 53 07 03 07 32"},
      {u"g_fastcall_fn", "int (__fastcall *)(int, char)", "0A 1C 73 07 03 07 32"},
      {u"g_vectorcall_fn", "int (*)(int, char)", "0A 0C 13 07 03 07 32"},
      {u"g_printf_fn", "int (__cdecl *)(const char *, ...)", "0A 1C 43 07 02 0A 72"},
      {u"g_fn_returning_fn", "int (__cdecl *(__cdecl *)(int))(char)", nullptr},
      // named types by name, after their import
      {u"g_self", "struct SelfRef", nullptr},
      {u"g_number", "union Number", nullptr},
      {u"g_pair", "struct Pair<int,char>", nullptr},
      {u"g_signs", "enum Signs", nullptr},
  };
  for (const global_case& c : cases) {
    SCOPED_TRACE(win32::utf8_from_utf16(c.global));
    const com_ptr_holder_t<IDiaSymbol> type = type_of_global(c.global);
    ASSERT_TRUE(type);
    EXPECT_EQ(converted(type), c.c);
    if (c.bytes) {
      EXPECT_EQ(converted_bytes(type), c.bytes);
    }
  }
  // An array past the short form's limit takes the dimension encoding.
  EXPECT_EQ(converted_bytes(type_of_global(u"g_past_edge")).substr(0, 2), "0B");
}

TEST_F(BuildTypeTest, NamedTypesAreImportedAndReferredToByName) {
  open_fixture("diatype_basic");
  EXPECT_EQ(converted_bytes(type_of_global(u"g_self")), hex(std::string("\x0D\x01\x08SelfRef")));
  EXPECT_EQ(converted_bytes(type_of_global(u"g_number")), hex(std::string("\x1D\x01\x07Number")));
  EXPECT_EQ(converted_bytes(type_of_global(u"g_signs")), hex(std::string("\x2D\x01\x06Signs")));
  EXPECT_NE(host_struct_by_name("SelfRef"), NO_NODE);
  EXPECT_NE(host_enum_by_name("Signs"), NO_NODE);
  // A typedef is a reference by name, stored in the local type library first.
  EXPECT_EQ(converted_bytes(global(SymTagTypedef, u"cdecl_fn")), hex(std::string("\x3D\x09" "cdecl_fn")));
  EXPECT_GT(host_get_named_type(host_local_type_library, "cdecl_fn", 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
            0);
}

TEST_F(BuildTypeTest, FunctionsTakeParameterNamesFromTheScopeList) {
  open_fixture("diatype_basic");
  const com_ptr_holder_t<IDiaSymbol> function = global(SymTagFunction, u"with_args");
  DWORD rva = 0;
  ASSERT_EQ(function->get_relativeVirtualAddress(&rva), S_OK);
  DIA::scope_symbols_t scopes;
  ASSERT_TRUE(DIA::GetScopeSymbols(rva, scopes));

  type_string_t type;
  fields_string_t fields;
  ASSERT_TRUE(DIA::BuildType(function, type, &fields, &scopes));
  EXPECT_EQ(c_text(type, &fields, "with_args"), "int __cdecl with_args(int count, const char *text)");
  EXPECT_EQ(hex(fields), hex(std::string("\x06" "count\x05text")));
  // Without the scope list: the same type, no names.
  ASSERT_TRUE(DIA::BuildType(function, type, &fields));
  EXPECT_EQ(c_text(type, &fields), "int __cdecl(int, const char *)");
  EXPECT_TRUE(fields.empty());

  // A scope without its first parameter (the optimiser dropped it): the next parameter names
  // the argument of its own type, the first argument stays unnamed.
  DIA::scope_symbols_t without_first;
  bool dropped = false;
  for (DIA::scope_symbol_t& pair : scopes) {
    if (!dropped && pair.data_record.dataKind == DataIsParam) {
      dropped = true;
      continue;
    }
    without_first.push_back(std::move(pair));
  }
  ASSERT_TRUE(dropped);
  ASSERT_TRUE(DIA::BuildType(function, type, &fields, &without_first));
  EXPECT_EQ(c_text(type, &fields, "with_args"), "int __cdecl with_args(int, const char *text)");
  EXPECT_EQ(hex(fields), hex(std::string("\x01" "\x05text")));

  // A parameter whose type is no argument's names none: the prototype stands without it.
  for (DIA::scope_symbol_t& pair : without_first)
    if (pair.data_record.dataKind == DataIsParam) pair.data_record.type = type_of_global(u"g_char");
  ASSERT_TRUE(DIA::BuildType(function, type, &fields, &without_first));
  EXPECT_EQ(c_text(type, &fields), "int __cdecl(int, const char *)");
  EXPECT_TRUE(fields.empty());
}

TEST_F(BuildTypeTest, VirtualTablesAndThisCalls) {
  open_fixture("pdb_cpp");
  // Base's table pointer: a pointer to the shape of two slots.
  const com_ptr_holder_t<IDiaSymbol> vtable = child(global(SymTagUDT, u"Base"), SymTagVTable, nullptr);
  ASSERT_TRUE(vtable);
  EXPECT_EQ(converted_bytes(vtable), "0A 5B 03 4A 1C 83 01 01");
  EXPECT_EQ(converted(vtable), "void (__thiscall *const (*)[2])(void)");

  const com_ptr_holder_t<IDiaSymbol> method = child(global(SymTagUDT, u"Derived"), SymTagFunction, u"method");
  ASSERT_TRUE(method);
  type_string_t type;
  ASSERT_TRUE(DIA::BuildType(method, type));
  // 0x0C without a near or far bit, then 0x80 with the model's low nibble.
  EXPECT_EQ(hex(type).substr(0, 5), "0C 83");
}

TEST_F(BuildTypeTest, WhatHasNoHostForm) {
  open_fixture("diatype_basic");
  type_string_t type;
  fields_string_t fields;
  EXPECT_FALSE(DIA::BuildType(nullptr, type, &fields));
  // The executable's own symbol has no host form; a compiland converts to nothing.
  DIA::DiaSymbol exe(global_);
  type.assign("junk");
  EXPECT_THROW(DIA::BuildType(global_, exe, type, &fields), not_convertible);
  EXPECT_TRUE(type.empty());
  const auto compilands = children(global_, SymTagCompiland);
  ASSERT_FALSE(compilands.empty());
  EXPECT_FALSE(DIA::BuildType(compilands.front(), type, &fields));
  EXPECT_TRUE(type.empty());
  // A record whose tag is none of the table's.
  DIA::DiaSymbol odd(global_);
  odd.symTag = 28;
  EXPECT_THROW(DIA::BuildType(global_, odd, type, &fields), not_convertible);
}

} // namespace
} // namespace dia_types_test
