// Applying DIA types (at addresses, on members, under names) and global symbols, over the
// real engine and the fixture executables loaded into the database.
#include <string>

#include "dbwrite/loader_counters.h"
#include "dia/apply_symbol.h"
#include "dia/apply_type.h"
#include "dia/member_type.h"
#include "dia/static_names.h"
#include "dia/store_named_type.h"
#include "tests/dia/fake_dia.h"
#include "type_test_support.h"
#include "zelk/host_api.h"

namespace dia_types_test {
namespace {

using dia_test::FakeSymbol;

std::string applied_c(uint32_t address, const char* name = nullptr) {
  const uint8_t* fields = nullptr;
  const uint8_t* type = host_get_applied_type(address, &fields);
  if (!type) return "<none>";
  char buf[1024];
  if (host_print_type_line(buf, sizeof buf, host_local_type_library, type, name, nullptr, fields, nullptr) != 0)
    return "<malformed>";
  return buf;
}

class ApplyTest : public TypeTest {};

TEST_F(ApplyTest, ApplyTypeAndThePointerWrapOfExternalDefinitions) {
  open_fixture("sample");
  // The sample imports ext_add: the host keeps its segment of external definitions.
  const uint32_t external = host_name_address("ext_add");
  // ASSERT ends the test here, because every later step would otherwise work on NO_ADDRESS.
  ASSERT_NE(external, NO_ADDRESS);
  ASSERT_EQ(host_segment_type_at(external), HOST_SEG_XTRN);
  const com_ptr_holder_t<IDiaSymbol> function = global(SymTagFunction, u"mainCRTStartup");
  com_ptr_holder_t<IDiaSymbol> type;
  ASSERT_EQ(function->get_type(&type), S_OK);

  // The same function type goes to two addresses. Only the one in the segment of external
  // definitions gets the pointer wrap, so the address decides the form and not the type.
  EXPECT_TRUE(DIA::ApplyType(external, type));
  EXPECT_EQ(applied_c(external), "int (__cdecl *)(void)");
  const uint32_t code = address_of(function);
  EXPECT_TRUE(DIA::ApplyType(code, type));
  EXPECT_EQ(applied_c(code), "int __cdecl(void)");
  // Outside the program: no wrap, and the host's answer (no such item).
  EXPECT_FALSE(DIA::ApplyType(0x10, type));
  // The address has just accepted a type, so this refusal can only come from the null type.
  EXPECT_FALSE(DIA::ApplyType(code, nullptr));
}

TEST_F(ApplyTest, ASymbolInExternalDefinitionsBecomesAPointerItem) {
  open_fixture("sample");
  const uint32_t external = host_name_address("ext_add");
  ASSERT_NE(external, NO_ADDRESS);
  // A function symbol placed there: no function, a pointer to its type.
  const com_ptr_holder_t<IDiaSymbol> function = global(SymTagFunction, u"mainCRTStartup");
  DIA::DiaSymbol record(function);
  // The record holds an offset from module_base, so the base is subtracted to land on external.
  // The symbol still reports its own place; the expectations below hold only if ApplySymbol goes
  // by the record.
  record.relativeVirtualAddress = external - static_cast<uint32_t>(module_base);
  DIA::ApplySymbol(function, record);
  EXPECT_EQ(host_function_at(external), nullptr);
  EXPECT_EQ(host_get_flags(external) & 0xF0F00600u, 0x20500400u);  // dword data shown as an offset
  EXPECT_EQ(applied_c(external), "int (__cdecl *)(void)");
  // The item counts as data although its symbol is a function, which is why function_count stays
  // at 0.
  EXPECT_EQ(data_count, 1u);
  EXPECT_EQ(typeinfo_count, 1u);
  EXPECT_EQ(function_count, 0u);
}

TEST_F(ApplyTest, TypesThatConvertToNothingReachNoHost) {
  open_fixture("diatype_basic");
  FakeSymbol nothing;
  // The number must belong to the property it is set with: 1 goes with v_symTag, 11 with
  // v_baseType.
  nothing.set(1, &FakeSymbol::v_symTag, DWORD(SymTagBaseType));
  nothing.set(11, &FakeSymbol::v_baseType, DWORD(btNoType));
  // The fake lives on the stack and is declared before the pointer, so the pointer is destroyed
  // first and never outlives it.
  const com_ptr_holder_t<IDiaSymbol> symbol(&nothing);
  const uint32_t address = address_of(global(SymTagData, u"g_int"));
  EXPECT_FALSE(DIA::ApplyType(address, symbol));
  EXPECT_EQ(applied_c(address), "<none>");
  EXPECT_EQ(DIA::StoreNamedType("nothing_t", symbol), -1);
  // The failed store must leave no entry behind, so the count covers the whole library and not
  // just "nothing_t".
  EXPECT_EQ(host_named_type_count(host_local_type_library), 0u);
}

TEST_F(ApplyTest, SetMemberTypeKeepsFieldNamesWithTheMember) {
  open_fixture("diatype_basic");
  host_struct_record_t* s = host_get_struct(host_add_struct(NO_ADDRESS, "Holder2", 0));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(host_add_struct_member(s, "n", 0, 0x20000400u, nullptr, 4), 0);
  ASSERT_EQ(host_add_struct_member(s, "c", 4, 0x400u, nullptr, 1), 0);
  host_member_record_t* n = host_member_by_name(s, "n");
  host_member_record_t* c = host_member_by_name(s, "c");
  // The escape ends at 02 because x is no hex digit. With the terminating zero, sizeof gives 4
  // bytes: 02, 'x', 'y', 00.
  const char stale[] = "\x02xy";
  // Both members start with the same old value, so what is left afterwards shows which call
  // touched its node.
  host_node_set_value(n->id, 0x3001, stale, sizeof stale, 'S');
  host_node_set_value(c->id, 0x3001, stale, sizeof stale, 'S');

  const com_ptr_holder_t<IDiaSymbol> int_type = type_of_global(u"g_int");
  EXPECT_TRUE(DIA::SetMemberType(s, n, int_type, 1));
  EXPECT_EQ(host_get_member_type(n)[0], 0x07);
  // An int brings no field names, so the old ones must go; left in place they would describe a
  // type the member no longer has.
  EXPECT_EQ(host_node_get_value(n->id, 0x3001, 'S', nullptr), nullptr);
  // An int is refused for a one-byte member; the member's node is left as it was.
  EXPECT_FALSE(DIA::SetMemberType(s, c, int_type, 1));
  EXPECT_NE(host_node_get_value(c->id, 0x3001, 'S', nullptr), nullptr);
  EXPECT_FALSE(DIA::SetMemberType(nullptr, c, int_type, 1));
  EXPECT_FALSE(DIA::SetMemberType(s, nullptr, int_type, 1));
}

// StoreNamedType answers in three ways: -1 when nothing can be stored, 0 when the type was stored,
// and the structure's id when the name already belongs to a structure.
TEST_F(ApplyTest, StoreNamedType) {
  open_fixture("diatype_basic");
  const com_ptr_holder_t<IDiaSymbol> type = type_of_global(u"g_printf_fn");
  const uint32_t typedef_class = 1;
  EXPECT_EQ(DIA::StoreNamedType("", type), -1);
  EXPECT_EQ(DIA::StoreNamedType(nullptr, type), -1);
  EXPECT_EQ(DIA::StoreNamedType("fmt_fn", nullptr), -1);
  EXPECT_EQ(DIA::StoreNamedType("fmt_fn", type, 1, &typedef_class), 0);
  char buf[256];
  const uint8_t* stored = nullptr;
  ASSERT_GT(host_get_named_type(host_local_type_library, "fmt_fn", 1, &stored, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
            0);
  ASSERT_EQ(host_print_type_line(buf, sizeof buf, host_local_type_library, stored, "fmt_fn", nullptr, nullptr, nullptr),
            0);
  EXPECT_STREQ(buf, "int (__cdecl *fmt_fn)(const char *, ...)");
  // The name of a structure of the database: its id, nothing stored.
  const type_id_t id = host_add_struct(NO_ADDRESS, "Taken", 0);
  EXPECT_EQ(DIA::StoreNamedType("Taken", type), static_cast<int32_t>(id));
}

TEST_F(ApplyTest, FunctionsDataAndNames) {
  open_fixture("diatype_basic");
  const com_ptr_holder_t<IDiaSymbol> with_args = global(SymTagFunction, u"with_args");
  const com_ptr_holder_t<IDiaSymbol> no_args = global(SymTagFunction, u"no_args");
  const com_ptr_holder_t<IDiaSymbol> self = global(SymTagData, u"g_self");
  DIA::ApplySymbol(with_args, DIA::DiaSymbol(with_args));
  DIA::ApplySymbol(no_args, DIA::DiaSymbol(no_args));
  DIA::ApplySymbol(self, DIA::DiaSymbol(self));

  const uint32_t f = address_of(with_args);
  ASSERT_NE(host_function_at(f), nullptr);
  // Comparing the start as well rules out a function that merely contains f.
  EXPECT_EQ(host_function_at(f)->start, f);
  EXPECT_EQ(applied_c(f, "with_args"), "int __cdecl with_args(int count, const char *text)");
  // A function without parameters or locals still gets its prototype.
  EXPECT_EQ(applied_c(address_of(no_args), "no_args"), "void __cdecl no_args(void)");
  const uint32_t d = address_of(self);
  EXPECT_EQ(host_get_flags(d) & 0xF0000600u, 0x60000400u);  // a structure item
  EXPECT_EQ(applied_c(d), "struct SelfRef");
  EXPECT_EQ(function_count, 2u);
  EXPECT_EQ(data_count, 1u);
  // three symbols typed, and the two members of SelfRef on its way in
  EXPECT_EQ(typeinfo_count, 5u);
  // Two functions and one data item were named. Without a names map the names go to the database
  // and are counted; compare the test with a map, where the count stays 0.
  EXPECT_EQ(named_count, 3u);
  char name[64];
  ASSERT_GT(host_get_name(NO_ADDRESS, f, name, sizeof name), 0u);
  EXPECT_STREQ(name, "with_args");
}

TEST_F(ApplyTest, ThunksForeignImportsAndNonStaticSymbols) {
  open_fixture("diatype_basic");
  const com_ptr_holder_t<IDiaSymbol> no_args = global(SymTagFunction, u"no_args");
  // One record serves all three cases at one address. The two that must do nothing come first,
  // since the thunk case creates the function there.
  DIA::DiaSymbol record(no_args);
  const uint32_t address = address_of(no_args);

  foreign_import = true;
  DIA::ApplySymbol(no_args, record);
  // EXPECT and not ASSERT: an early return would skip the line that clears foreign_import.
  EXPECT_EQ(applied_c(address), "<none>");
  foreign_import = false;
  // Changed on a copy, so that record keeps its static location for the thunk case.
  DIA::DiaSymbol not_static = record;
  not_static.locationType = LocIsRegRel;
  DIA::ApplySymbol(no_args, not_static);
  EXPECT_EQ(applied_c(address), "<none>");
  EXPECT_EQ(named_count, 0u);

  // The same code as a thunk: the function gets the thunk flag, once.
  record.symTag = SymTagThunk;
  // The symbol is still an ordinary function; only the record says thunk, and the flag has to
  // follow the record.
  DIA::ApplySymbol(no_args, record);
  ASSERT_NE(host_function_at(address), nullptr);
  EXPECT_EQ(host_function_at(address)->flags & HOST_FUNC_THUNK, HOST_FUNC_THUNK);
  EXPECT_EQ(host_function_at(address)->flags & HOST_FUNC_FAR, 0);
}

TEST_F(ApplyTest, NamesMapKeepsTheFirstNameUnlessAPublicSymbolComes) {
  open_fixture("diatype_basic");
  const com_ptr_holder_t<IDiaSymbol> data = global(SymTagData, u"g_int");
  const com_ptr_holder_t<IDiaSymbol> function = global(SymTagFunction, u"no_args");
  com_ptr_holder_t<IDiaSymbol> data_public, function_public;
  // Public symbols carry decorated names, so they are matched to the plain symbols by relative
  // address.
  for (const auto& p : children(global_, SymTagPublicSymbol)) {
    const DIA::DiaSymbol r(p);
    if (r.relativeVirtualAddress == DIA::DiaSymbol(data).relativeVirtualAddress) data_public = p;
    if (r.relativeVirtualAddress == DIA::DiaSymbol(function).relativeVirtualAddress) function_public = p;
  }
  ASSERT_TRUE(data_public && function_public);
  DIA::static_names_t names;
  // The two addresses take opposite orders: for the data the plain symbol comes first and the
  // public one replaces it, for the function the public one comes first and the plain one must not
  // displace it. Both end with the decorated name.
  DIA::ApplySymbol(data, DIA::DiaSymbol(data), &names);
  DIA::ApplySymbol(data_public, DIA::DiaSymbol(data_public), &names);
  DIA::ApplySymbol(function_public, DIA::DiaSymbol(function_public), &names);
  DIA::ApplySymbol(function, DIA::DiaSymbol(function), &names);
  EXPECT_STREQ(names.find(address_of(data)), "?g_int@@3HA");
  EXPECT_STREQ(names.find(address_of(function)), "?no_args@@YAXXZ");
  // Names collected in the map are not written to the database, hence no count.
  EXPECT_EQ(named_count, 0u);
}

TEST_F(ApplyTest, ACodeLengthPastItsSegmentUndefinesNothingBeyond) {
  open_fixture("diatype_basic");
  // The last function of .text claims a length that runs far into the next segments.
  const com_ptr_holder_t<IDiaSymbol> last = global(SymTagFunction, u"mainCRTStartup");
  DIA::DiaSymbol record(last);
  const uint32_t start = address_of(last);
  const uint32_t data_item = address_of(global(SymTagData, u"g_cv_int"));  // in .rdata
  // The item has to exist before the oversized function is applied, otherwise its survival would
  // prove nothing.
  DIA::ApplySymbol(global(SymTagData, u"g_cv_int"), DIA::DiaSymbol(global(SymTagData, u"g_cv_int")));
  ASSERT_EQ(host_get_flags(data_item) & HOST_FF_CLASS_MASK, HOST_FF_DATA);

  FakeSymbol huge;
  // The length comes from this fake, while the address and the other details come from the record
  // of the real function.
  huge.set(3, &FakeSymbol::v_length, ULONGLONG(0x7FFFFFFF));
  const com_ptr_holder_t<IDiaSymbol> symbol(&huge);
  // The record copied the real function's type; releasing it leaves the call without one, so the
  // test turns on the length alone.
  record.type.Release();
  DIA::ApplySymbol(symbol, record);
  // The function must still be created: refusing the symbol outright would also spare the data
  // item, but is not what is expected.
  ASSERT_NE(host_function_at(start), nullptr);
  EXPECT_EQ(host_get_flags(data_item) & HOST_FF_CLASS_MASK, HOST_FF_DATA);
  // The item keeps its type as well as its data flag.
  EXPECT_NE(applied_c(data_item), "<none>");
}

} // namespace
} // namespace dia_types_test
