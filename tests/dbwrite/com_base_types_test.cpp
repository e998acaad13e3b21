/*
 * Checks how the ensure functions put a handful of COM base types into the local type library and
 * the structure list. Each test begins with a new database from the base fixture and a zeroed
 * typedef_count, calls an ensure function, then compares the raw stored type, its printed C form
 * and the number of typedefs added. A second call must leave the count alone, so the functions can
 * be called whenever a type is needed. The CY union is checked through the host's structure
 * records instead, as it is no typedef.
 */
#include <gtest/gtest.h>

#include <string>

#include "dbwrite/com_base_types.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/named_types.h"
#include "fixture_db.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace {

// The stored type as the host prints it in C, "" when the library has no such type.
std::string printed(const char* name) {
  // A result of zero or below counts as absent, so a test can compare with "" to show that a type
  // was never stored.
  const uint8_t* type = nullptr;
  if (host_get_named_type(host_local_type_library, name, 1, &type, nullptr, nullptr, nullptr,
                          nullptr, nullptr) <= 0)
    return "";
  char line[256];
  if (host_print_type_line(line, sizeof line, host_local_type_library, type, name, nullptr,
                           nullptr, nullptr) != 0)
    return "<unprintable>";
  return line;
}

// The type is read as a C string, so the comparison covers the bytes up to the first zero.
std::string stored_bytes(const char* name) {
  const uint8_t* type = nullptr;
  if (host_get_named_type(host_local_type_library, name, 1, &type, nullptr, nullptr, nullptr,
                          nullptr, nullptr) <= 0 || type == nullptr)
    return "";
  return reinterpret_cast<const char*>(type);
}

class ComBaseTypes : public dbwrite_test::DbwriteTest {
 protected:
  void SetUp() override {
    DbwriteTest::SetUp();
    // The tests compare absolute counts, so the counter has to start from zero in each one.
    typedef_count = 0;
  }
  static void store(const char* name, const type_string_t& type) {
    ASSERT_EQ(save_named_type(name, type, fields_string_t()), 0) << name;
  }
  static type_string_t atom(char a) {
    type_string_t t;
    t.push_back(a);
    return t;
  }
};

// Four typedefs make the chain: wchar_t, WCHAR, OLECHAR and BSTR. Each of the last three refers to
// the one before it by name, and BSTR puts the pointer byte 0x0A ahead of its reference.
TEST_F(ComBaseTypes, BstrChainStoredOnceAndPrintedAsC) {
  EXPECT_TRUE(ensure_bstr_type());
  EXPECT_EQ(typedef_count, 4u);
  EXPECT_EQ(stored_bytes("wchar_t"), "\x23");
  EXPECT_EQ(stored_bytes("WCHAR"), std::string(type_ref_string_t("wchar_t")));
  EXPECT_EQ(stored_bytes("OLECHAR"), std::string(type_ref_string_t("WCHAR")));
  EXPECT_EQ(stored_bytes("BSTR"), "\x0A" + std::string(type_ref_string_t("OLECHAR")));
  EXPECT_EQ(printed("WCHAR"), "wchar_t WCHAR");
  EXPECT_EQ(printed("OLECHAR"), "WCHAR OLECHAR");
  EXPECT_EQ(printed("BSTR"), "OLECHAR *BSTR");

  EXPECT_TRUE(ensure_bstr_type());
  EXPECT_EQ(typedef_count, 4u);
}

// An existing link stops the walk down the chain. With OLECHAR present only BSTR is added, so the
// count is 1 and WCHAR stays absent. Storing through the helper does not move the counter.
TEST_F(ComBaseTypes, ChainStartsAboveWhatExists) {
  store("OLECHAR", atom(0x23));
  EXPECT_TRUE(ensure_bstr_type());
  EXPECT_EQ(typedef_count, 1u);
  EXPECT_EQ(stored_bytes("WCHAR"), "");

  typedef_count = 0;
  store("LONG", atom(0x04));
  EXPECT_TRUE(ensure_hresult_type());
  EXPECT_EQ(typedef_count, 1u);
  EXPECT_EQ(printed("HRESULT"), "LONG HRESULT");

  // a structure of the name counts as existing
  zelk::new_database();
  typedef_count = 0;
  host_add_struct(NO_ADDRESS, "BSTR", 0);
  EXPECT_TRUE(ensure_bstr_type());
  EXPECT_EQ(typedef_count, 0u);
}

TEST_F(ComBaseTypes, HresultDateCurrency) {
  EXPECT_TRUE(ensure_hresult_type());
  EXPECT_TRUE(ensure_date_type());
  EXPECT_TRUE(ensure_currency_type());
  EXPECT_EQ(typedef_count, 4u);  // LONG, HRESULT, DATE, CURRENCY; CY is no typedef
  EXPECT_EQ(stored_bytes("LONG"), "\x04");
  EXPECT_EQ(stored_bytes("DATE"), "\x19");
  EXPECT_EQ(printed("HRESULT"), "LONG HRESULT");
  EXPECT_EQ(printed("DATE"), "double DATE");
  EXPECT_EQ(printed("CURRENCY"), "CY CURRENCY");

  EXPECT_TRUE(ensure_hresult_type());
  EXPECT_TRUE(ensure_date_type());
  EXPECT_TRUE(ensure_currency_type());
  EXPECT_EQ(typedef_count, 4u);
}

TEST_F(ComBaseTypes, CyUnion) {
  int32_t cy_id = ensure_cy_type();
  ASSERT_NE(cy_id, -1);
  host_struct_record_t* cy = host_get_struct(static_cast<type_id_t>(cy_id));
  ASSERT_NE(cy, nullptr);
  EXPECT_TRUE(cy->props & HOST_STRUCT_UNION);
  EXPECT_TRUE(cy->props & 0x20);
  EXPECT_EQ(host_struct_size(cy), 8u);
  ASSERT_EQ(uint32_t(cy->member_count), 2u);
  host_member_record_t* halves_member = host_member_by_index(cy, 0);
  host_member_record_t* int64 = host_member_by_index(cy, 1);
  ASSERT_NE(halves_member, nullptr);
  ASSERT_NE(int64, nullptr);
  EXPECT_STREQ(host_member_name(int64), "int64");
  EXPECT_EQ(int64->flag & (HOST_FF_CLASS_MASK | HOST_FF_WIDTH_MASK), 0x30000400u);
  EXPECT_EQ(halves_member->flag & (HOST_FF_CLASS_MASK | HOST_FF_WIDTH_MASK), 0x60000400u);

  // the anonymous structure {Lo, Hi}: the struct other than CY
  host_struct_record_t* halves = nullptr;
  // The structure is searched for by shape, since the test has no name for it. CY has two members
  // as well, so it must be excluded.
  for (uint32_t i = 0; halves == nullptr && i < host_struct_count(); ++i) {
    host_struct_record_t* s = host_get_struct(host_struct_by_index(i));
    if (s && s != cy && s->member_count == 2) halves = s;
  }
  ASSERT_NE(halves, nullptr);
  EXPECT_TRUE(halves->props & 0x20);
  EXPECT_FALSE(halves->props & HOST_STRUCT_UNION);
  host_member_record_t* lo = host_member_at_offset(halves, 0);
  host_member_record_t* hi = host_member_at_offset(halves, 4);
  ASSERT_NE(lo, nullptr);
  ASSERT_NE(hi, nullptr);
  EXPECT_STREQ(host_member_name(lo), "Lo");
  EXPECT_STREQ(host_member_name(hi), "Hi");
  EXPECT_EQ(host_struct_size(halves), 8u);

  // any node named CY is taken as it is
  EXPECT_EQ(ensure_cy_type(), cy_id);
  zelk::new_database();
  // Here the name belongs to a node the test did not make a structure for, and the node's own id
  // must still come back.
  node_id_t node = NO_NODE;
  host_node_by_name(&node, "CY", 0, 1);
  EXPECT_EQ(ensure_cy_type(), static_cast<int32_t>(node));
}

}  // namespace
