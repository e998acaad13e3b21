// ApplyType, SetMemberType and StoreNamedType over records from the stand-in: what reaches the
// host, the pointer in front of a type applied in a segment of external definitions, the field
// names kept with a member, and the failures that reach no host at all.
#include <string>

#include "dbghelp/build_type.h"
#include "build_support.h"
#include "zelk/host_api.h"

namespace dbghelp_build_test {
namespace {

constexpr DWORD btInt = 6, btNoType = 0, near_c = 0;

std::string applied(uint32_t ea) {
  const uint8_t* fields = nullptr;
  const uint8_t* type = host_get_applied_type(ea, &fields);
  // No length is passed, so the type is read as a string that ends at its first zero byte.
  return type ? hex(reinterpret_cast<const char*>(type)) : "<none>";
}

class ApplyTypes : public BuildTest {
protected:
  void load(const std::string& fixture) {
    const zelk::LoadResult loaded = zelk::load_pe_file(fixture_file(fixture, ".exe"));
    // A failed ASSERT leaves only this method, not the test that called it.
    ASSERT_TRUE(loaded.ok) << loaded.error;
  }
  // The start of the first code segment.
  uint32_t code_address() {
    for (uint32_t i = 0; i < host_area_count(host_segments); ++i) {
      auto* seg = static_cast<host_segment_record_t*>(host_area_by_index(host_segments, i));
      if (seg->type == HOST_SEG_CODE) return seg->start;
    }
    // Stands for a program without a code segment, so a caller must tell it from a real start.
    return NO_ADDRESS;
  }
  // Asks the host for the byte of a four-byte integer, so the expected strings follow its current
  // model.
  std::string int4() { return hex_byte(host_int_type_for_size(4)); }
  // A single sum over four host counters: comparing it before and after a call shows whether types
  // were added.
  uint32_t counters() { return typeinfo_count + typedef_count + struct_count + enum_count; }
};

TEST_F(ApplyTypes, AtAnAddressAndInASegmentOfExternalDefinitions) {
  load("sample");
  // The sample imports ext_add: its slot lies in the segment of external definitions.
  const uint32_t external = host_name_address("ext_add");
  ASSERT_NE(external, NO_ADDRESS);
  ASSERT_EQ(host_segment_type_at(external), HOST_SEG_XTRN);
  const uint32_t code = code_address();
  ASSERT_NE(code, NO_ADDRESS);

  const ULONG integer = types.base(btInt, 4);
  const ImageHlp::typeinfoex_t function = types.record(types.function(near_c, integer, {integer}));
  // The head 1C 33 stands for the near C convention, then come the result type, the argument count
  // stored as count plus one (02 for one argument), and the argument type.
  const std::string function_bytes = "1C 33 " + int4() + " 02 " + int4();
  EXPECT_TRUE(ImageHlp::ApplyType(external, function, nullptr));
  // The import slot holds the function's address, so the same record gains the pointer byte 0A
  // here and stays bare in the code segment below.
  EXPECT_EQ(applied(external), "0A " + function_bytes);
  EXPECT_TRUE(ImageHlp::ApplyType(code, function, nullptr));
  EXPECT_EQ(applied(code), function_bytes);

  // The parameter names of a scope travel with the type.
  const ImageHlp::scope_symbols_t scope = scope_of({typed(scope_symbol("x", SYMFLAG_PARAMETER), integer)});
  EXPECT_TRUE(ImageHlp::ApplyType(code, function, &scope));
  const uint8_t* fields = nullptr;
  host_get_applied_type(code, &fields);
  ASSERT_NE(fields, nullptr);
  // A name is stored as its length plus one, then its characters: "x" gives 02 78. It is kept
  // because the parameter's type matches that of the argument.
  EXPECT_EQ(hex(reinterpret_cast<const char*>(fields)), "02 78");
}

TEST_F(ApplyTypes, AnEnumerationIdTakesTheTypeWithoutAPointer) {
  const type_id_t id = host_add_enum(NO_ADDRESS, "Flags", 0);
  ASSERT_NE(id, NO_NODE);
  // The id must lie outside the program, or the call below would be an ordinary application at an
  // address.
  ASSERT_FALSE(host_address_in_program(id));
  const ImageHlp::typeinfoex_t integer = types.record(types.base(btInt, 4));
  EXPECT_TRUE(ImageHlp::ApplyType(id, integer, nullptr));
  EXPECT_EQ(applied(id), int4());
}

TEST_F(ApplyTypes, WhatCannotBeBuiltReachesNoHost) {
  load("sample");
  const uint32_t code = code_address();
  const ImageHlp::typeinfoex_t nothing = types.record(types.base(btNoType, 0));
  // A function without a result type makes BuildType throw not_convertible, while the default
  // record below has no type index and makes it return false. Both must come out of the entry
  // points as plain failures.
  const ImageHlp::typeinfoex_t unconvertible = types.record(types.function(near_c, 0, {}));
  const ImageHlp::typeinfoex_t empty;
  // Taken after the load, so whatever the program itself brought in does not count as a change.
  const uint32_t before = counters();
  for (const ImageHlp::typeinfoex_t* record : {&nothing, &unconvertible, &empty}) {
    EXPECT_FALSE(ImageHlp::ApplyType(code, *record, nullptr));
    EXPECT_EQ(ImageHlp::StoreNamedType("nothing_t", *record, 1, nullptr, nullptr, nullptr), -1);
  }
  EXPECT_EQ(applied(code), "<none>");
  EXPECT_EQ(host_named_type_count(host_local_type_library), 0u);
  EXPECT_EQ(counters(), before);
  EXPECT_EQ(zelk::ui::message_log(), "");
  EXPECT_TRUE(zelk::ui::warnings().empty());
}

TEST_F(ApplyTypes, MemberTypesAndTheFieldNamesKeptWithTheMember) {
  const type_id_t id = host_add_struct(NO_ADDRESS, "Holder", 0);
  host_struct_record_t* sptr = host_get_struct(id);
  ASSERT_NE(sptr, nullptr);
  ASSERT_EQ(host_add_struct_member(sptr, "value", 0, 0x20000400, nullptr, 4), 0);
  host_member_record_t* mptr = host_member_by_name(sptr, "value");
  ASSERT_NE(mptr, nullptr);
  // Plants the name "x" as the earlier type's field names; the size 3 covers the length byte, the
  // letter and the closing zero.
  host_node_set_value(mptr->id, 0x3001, "\x02x", 3, 'S');

  const ULONG integer = types.base(btInt, 4);
  const ImageHlp::typeinfoex_t pointer = types.record(types.pointer(types.function(near_c, integer, {})));
  ASSERT_TRUE(ImageHlp::SetMemberType(sptr, mptr, pointer, true));
  // Looked up again so that the checks use the member's record as it stands after the change.
  mptr = host_member_by_name(sptr, "value");
  // Pointer byte, near C head, integer result, then 01 for an argument count of zero.
  EXPECT_EQ(hex(reinterpret_cast<const char*>(host_get_member_type(mptr))), "0A 1C 33 " + int4() + " 01");
  // No names of the earlier type stay with the member.
  EXPECT_EQ(host_node_get_value(mptr->id, 0x3001, 'S', nullptr), nullptr);

  // A type the host refuses (of another size) leaves the member's node as it was.
  host_node_set_value(mptr->id, 0x3001, "\x02y", 3, 'S');
  // Eight bytes against a member of four: the type itself builds, so the refusal comes from the
  // host and the names planted above must survive it.
  const ImageHlp::typeinfoex_t wide = types.record(types.base(btInt, 8));
  EXPECT_FALSE(ImageHlp::SetMemberType(sptr, mptr, wide, true));
  EXPECT_NE(host_node_get_value(mptr->id, 0x3001, 'S', nullptr), nullptr);

  // A missing structure, a missing member and a record without a type index each give false.
  EXPECT_FALSE(ImageHlp::SetMemberType(nullptr, mptr, pointer, true));
  EXPECT_FALSE(ImageHlp::SetMemberType(sptr, nullptr, pointer, true));
  EXPECT_FALSE(ImageHlp::SetMemberType(sptr, mptr, ImageHlp::typeinfoex_t(), true));
}

TEST_F(ApplyTypes, NamedTypesStoredUnderANameNotTaken) {
  const ImageHlp::typeinfoex_t integer = types.record(types.base(btInt, 4));
  const uint32_t sclass = 1;
  // The answer 0 means the type was stored; -1 means failure, and a name already taken gives the
  // id of its holder.
  EXPECT_EQ(ImageHlp::StoreNamedType("number_t", integer, 1, &sclass, nullptr, nullptr), 0);
  const uint8_t* stored = nullptr;
  ASSERT_GT(host_get_named_type(host_local_type_library, "number_t", 1, &stored, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
            0);
  EXPECT_EQ(hex(reinterpret_cast<const char*>(stored)), int4());

  // A structure or enumeration bearing the name answers its id; the library stays as it was.
  const type_id_t structure = host_add_struct(NO_ADDRESS, "Taken", 0);
  const type_id_t enumeration = host_add_enum(NO_ADDRESS, "TakenToo", 0);
  const uint32_t count = host_named_type_count(host_local_type_library);
  // Ids are cast because the function answers with a signed number.
  EXPECT_EQ(ImageHlp::StoreNamedType("Taken", integer, 1, &sclass, nullptr, nullptr), int32_t(structure));
  EXPECT_EQ(ImageHlp::StoreNamedType("TakenToo", integer, 1, &sclass, nullptr, nullptr), int32_t(enumeration));
  EXPECT_EQ(host_named_type_count(host_local_type_library), count);

  EXPECT_EQ(ImageHlp::StoreNamedType("", integer, 1, &sclass, nullptr, nullptr), -1);
  EXPECT_EQ(ImageHlp::StoreNamedType(nullptr, integer, 1, &sclass, nullptr, nullptr), -1);
}

} // namespace
} // namespace dbghelp_build_test
