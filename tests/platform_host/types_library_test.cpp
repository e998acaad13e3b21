// The local type library, kind tests, placeholders and applied types.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "database/database.h"
#include "types_bytes.h"
#include "zelk/host_enums.h"
#include "zelk/host_session.h"
#include "zelk/host_structs.h"

using namespace types_test;

namespace {

// Feeds hand-built type strings to the local type library, the kind and placeholder tests and the
// types applied to addresses and nodes, then reads the results back through the host calls and the
// text dump. store() is the usual way in and dump() the way to see everything as C. Each test
// starts on a new database, so the library is empty and its numbering begins afresh.
class TypeLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { zelk::new_database(); }

  // The default storage class marks a typedef; types given by a body pass null instead. Empty
  // fields are handed over as a null pointer, not as an empty string.
  static bool store(const char* n, const Bytes& type, const Bytes& fields = {}, int flags = 1,
                    const uint32_t* sclass = &kTypedef) {
    return host_set_named_type(host_local_type_library, n, flags, type.c_str(),
                               fields.empty() ? nullptr : fields.c_str(), nullptr, nullptr, sclass, 0);
  }

  static std::string dump() {
    std::ostringstream out;
    zelk::dump_database(out, zelk::DumpFormat::text);
    return out.str();
  }

  static constexpr uint32_t kTypedef = 1;
};

TEST_F(TypeLibraryTest, NamedTypesAreStoredAndFound) {
  EXPECT_TRUE(store("wchar_t", T({0x23})));
  EXPECT_TRUE(store("WCHAR", T({0x3D}) + name("wchar_t")));
  // A structure body carries its member count shifted left by three: 2 << 3 = 16, which dt writes
  // as 0x11. One type per member follows, and the names travel separately in the same order.
  Bytes body = T({0x0D}) + dt(2 << 3) + T({0x07, 0x07});
  EXPECT_TRUE(store("Pair", body, names({"first", "second"}), 1, nullptr));

  const uint8_t* type = nullptr;
  const uint8_t* fields = nullptr;
  // A value no stored type uses, so reading 1 afterwards shows that the call wrote it.
  uint32_t sclass = 99;
  EXPECT_GT(host_get_named_type(host_local_type_library, "WCHAR", 1, &type, &fields, nullptr, nullptr,
                                &sclass, nullptr), 0);
  EXPECT_EQ(Bytes(type), T({0x3D}) + name("wchar_t"));
  EXPECT_EQ(fields, nullptr);
  EXPECT_EQ(sclass, 1u);
  EXPECT_GT(host_get_named_type(host_local_type_library, "Pair", 1, &type, &fields, nullptr, nullptr,
                                nullptr, nullptr), 0);
  EXPECT_EQ(Bytes(fields), names({"first", "second"}));
  EXPECT_GT(host_get_named_type(host_local_type_library, "Pair", 1, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr), 0) << "every out pointer may be null";
  // Look-ups tell upper from lower case.
  EXPECT_EQ(host_get_named_type(host_local_type_library, "pair", 1, &type, nullptr, nullptr, nullptr,
                                nullptr, nullptr), 0);
  EXPECT_EQ(host_named_type_count(host_local_type_library), 3u);
  // Indexes count from zero in the order of storing, while the dump numbers the same types from 1.
  EXPECT_STREQ(host_named_type_by_index(host_local_type_library, 2), "Pair");

  EXPECT_FALSE(store("wchar_t", T({0x03}))) << "taken";
  // Flag 4 permits replacing a type whose name is taken; without it the store above fails.
  EXPECT_TRUE(store("wchar_t", T({0x03}), {}, 1 | 4)) << "replaced";
  EXPECT_FALSE(store("", T({0x07})));
  EXPECT_FALSE(store("bad", T({0x0F})));
  // The field name claims four bytes and only one follows.
  EXPECT_FALSE(store("bad", T({0x07}), dt(4) + T({'a'})));
  EXPECT_FALSE(host_set_named_type(nullptr, "n", 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(store("std::vector<int,std::allocator<int> >", T({0x0D}) + dt(0)))
      << "qualified names are welcome in the library";
}

TEST_F(TypeLibraryTest, KindTestsReadTheTypeByte) {
  // In the compound types here the low four bits are 0x0D and the bits 0x30 choose the kind: 0x00
  // structure, 0x10 union, 0x20 enumeration, 0x30 typedef. The top two bits do not matter: 0x4D is
  // still a structure, and 0xED & 0x30 = 0x20 is still an enumeration.
  struct { Bytes type; bool is_enum, is_struct, is_union; } cases[] = {
      {T({0x0D}) + dt(0) + name("S"), false, true, false},
      {T({0x4D}) + dt(0) + name("S"), false, true, false},
      {T({0x1D}) + dt(0) + name("U"), false, false, true},
      {T({0x2D}) + dt(0) + name("E"), true, false, false},
      {T({0xED}) + dt(1) + T({0x83}) + delta(1), true, false, false},
      {T({0x3D}) + name("S"), false, false, false},
      {T({0x07}), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_type_is_enum(c.type.c_str()), c.is_enum);
    EXPECT_EQ(host_type_is_struct(c.type.c_str()), c.is_struct);
    EXPECT_EQ(host_type_is_union(c.type.c_str()), c.is_union);
  }
  EXPECT_FALSE(host_type_is_struct(nullptr));
}

TEST_F(TypeLibraryTest, PlaceholdersForTypesTheHostCannotSize) {
  host_struct_record_t* s = host_get_struct(host_add_struct(NO_ADDRESS, "Known", 0));
  ASSERT_EQ(host_add_struct_member(s, "a", 0, 0x20000400, nullptr, 4), 0);
  ASSERT_TRUE(store("DWORD", T({0x27})));
  // LOOP names itself, so following it never arrives at a size; the placeholder test has to give
  // up instead of going round forever.
  ASSERT_TRUE(store("LOOP", T({0x3D}) + name("LOOP")));
  // After 0x0D, dt(0) and a name refer to a structure by name instead of giving a body. A pointer
  // to an unknown structure needs no placeholder, because its own size does not depend on its
  // target; a function has no size at all.
  struct { const char* what; Bytes type; bool needs; } cases[] = {
      {"int", T({0x07}), false},
      {"void", T({0x01}), false},
      {"pointer", T({0x0A}) + T({0x0D}) + dt(0) + name("Unknown"), false},
      {"known structure", T({0x0D}) + dt(0) + name("Known"), false},
      {"unknown structure", T({0x0D}) + dt(0) + name("Unknown"), true},
      {"local typedef", T({0x3D}) + name("DWORD"), false},
      {"typedef loop", T({0x3D}) + name("LOOP"), true},
      {"array of known", T({0x1B}) + dt(2) + T({0x0D}) + dt(0) + name("Known"), false},
      {"function", T({0x1C, 0x33, 0x07}) + dt(0), true},
      {"malformed", T({0x0F}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(host_type_needs_placeholder(c.type.c_str()), c.needs) << c.what;
  EXPECT_TRUE(host_type_needs_placeholder(nullptr));
}

TEST_F(TypeLibraryTest, AppliedTypesOfAddressesAndNodes) {
  zelk::db().add_segment(0x401000, 0x402000, ".text", "CODE", HOST_SEG_CODE);
  zelk::db().set_name(0x401000, "main");
  // After the return type 0x07, dt(2) announces two parameters: 0x07 is int, and 0x0A 0x0A 0x32 is
  // a pointer to a pointer to char. The dump line below shows both with the names from params.
  Bytes fn = T({0x1C, 0x33, 0x07}) + dt(2) + T({0x07, 0x0A, 0x0A, 0x32});
  Bytes params = names({"argc", "argv"});
  EXPECT_TRUE(host_apply_type(0x401000, fn.c_str(), params.c_str()));
  const uint8_t* fields = nullptr;
  EXPECT_EQ(Bytes(host_get_applied_type(0x401000, &fields)), fn);
  EXPECT_EQ(Bytes(fields), params);
  EXPECT_FALSE(host_apply_type(0x500000, fn.c_str(), Bytes().c_str())) << "outside the program";
  EXPECT_FALSE(host_apply_type(0x401010, T({0x0F}).c_str(), Bytes().c_str()));
  // fields still points at the parameter names of main, so the null checked next shows that a
  // failed look-up clears it.
  EXPECT_EQ(host_get_applied_type(0x401010, &fields), nullptr);
  EXPECT_EQ(fields, nullptr);

  type_id_t e = host_add_enum(NO_ADDRESS, "Mode", 0x20000400);
  // The target may also be a node id. 0xFFFFFFF0 lies in the range of such ids, but no node has
  // it.
  EXPECT_TRUE(host_apply_type(e, T({0x27}).c_str(), Bytes().c_str())) << "an enum's underlying type";
  EXPECT_FALSE(host_apply_type(0xFFFFFFF0, T({0x27}).c_str(), Bytes().c_str())) << "no such node";

  std::string text = dump();
  EXPECT_NE(text.find("[applied_types]"), std::string::npos) << text;
  EXPECT_NE(text.find("00401000  int __cdecl main(int argc, char **argv);"), std::string::npos) << text;
  EXPECT_NE(text.find("unsigned int Mode;"), std::string::npos) << text;
  // Deleting the enumeration must take its applied type along.
  host_delete_enum(e);
  EXPECT_EQ(host_get_applied_type(e, nullptr), nullptr);
}

// Types applied again replace the older ones; the texts handed out stay readable, and the
// dump lists the targets in order whatever the order they came in.
TEST_F(TypeLibraryTest, AppliedTypesAreReplacedAndListedInOrder) {
  zelk::db().add_segment(0x401000, 0x402000, ".text", "CODE", HOST_SEG_CODE);
  const Bytes int_t = T({0x07}), char_p = T({0x0A, 0x32}), fn = T({0x1C, 0x33, 0x07}) + dt(0);
  struct Case {
    address_t ea;
    const Bytes* type;
  };
  // Six applications reach four addresses: 0x401010 and 0x401030 come twice, and the later type
  // has to win. The addresses are out of order on purpose, as the map below walks them in
  // ascending order.
  const Case applied[] = {{0x401030, &int_t}, {0x401010, &char_p}, {0x401020, &int_t}, {0x401000, &fn},
                          {0x401010, &int_t}, {0x401030, &fn}};
  std::map<address_t, const Bytes*> want;
  const uint8_t* first = nullptr;
  for (const Case& c : applied) {
    ASSERT_TRUE(host_apply_type(c.ea, c.type->c_str(), Bytes().c_str())) << std::hex << c.ea;
    // Taken in the first round, when 0x401030 is an int. The last round makes it a function, and
    // this pointer must still read as int.
    if (!first) first = host_get_applied_type(c.ea, nullptr);
    want[c.ea] = c.type;
  }
  for (const auto& [ea, type] : want) {
    const uint8_t* fields = nullptr;
    EXPECT_EQ(Bytes(host_get_applied_type(ea, &fields)), *type) << std::hex << ea;
    EXPECT_EQ(Bytes(fields), Bytes()) << std::hex << ea;
  }
  EXPECT_EQ(Bytes(first), int_t) << "the first text handed out, though its target has another type now";
  const std::string text = dump();
  size_t at = 0;
  for (const auto& [ea, type] : want) {
    char line[16];
    // The leading line break ties the match to the start of a line. With two spaces, eight digits,
    // two spaces and the terminator that makes 14 characters, within the 16 of the buffer.
    std::snprintf(line, sizeof line, "\n  %08X  ", ea);
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << text;
    // The next search begins behind this match, so a target listed out of order is not found.
    at = found + 1;
  }
}

TEST_F(TypeLibraryTest, DumpPrintsTheLibraryAsC) {
  EXPECT_TRUE(host_load_type_library("vc6win"));
  // Loading the same library again succeeds but must not list it twice; the second search in the
  // dump checks that.
  EXPECT_TRUE(host_load_type_library("vc6win"));
  EXPECT_FALSE(host_load_type_library(""));
  ASSERT_TRUE(store("wchar_t", T({0x23})));
  // OLECHAR is not in the library, nor is LONG below: the dump prints a typedef's target by name
  // without needing its definition.
  ASSERT_TRUE(store("BSTR", T({0x0A, 0x3D}) + name("OLECHAR")));
  ASSERT_TRUE(store("HRESULT", T({0x3D}) + name("LONG")));
  // Here the member count is not shifted, unlike a structure's. Each delta is added to the value
  // before it, starting from zero: 1 gives F_A = 1, and another 1 gives F_B = 2.
  ASSERT_TRUE(store("Flags", T({0x2D}) + dt(2) + T({0x81}) + delta(1) + delta(1), names({"F_A", "F_B"}), 1,
                    nullptr));
  std::string text = dump();
  EXPECT_NE(text.find("[local_types]\n  library vc6win\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("library vc6win", text.find("library vc6win") + 1), std::string::npos) << "once";
  EXPECT_NE(text.find("#1  typedef unsigned short wchar_t;"), std::string::npos) << text;
  EXPECT_NE(text.find("#2  typedef OLECHAR *BSTR;"), std::string::npos) << text;
  EXPECT_NE(text.find("#3  typedef LONG HRESULT;"), std::string::npos) << text;
  EXPECT_NE(text.find("#4  enum Flags : __int8 { F_A = 1, F_B = 2 };"), std::string::npos) << text;
}

}  // namespace
