// The plug-in over a fresh database with a table of DbgHelp type records, and readable forms
// of what the import leaves in the database.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbghelp/type_import.h"
#include "fake_type_info.h"
#include "tests/support/hex_text.h"
#include "tests/support/host_type_lines.h"
#include "plugin_test.h"
#include "zelk/host_api.h"

namespace dbghelp_import_test {

using dbghelp_test::fake_type;
using dbghelp_test::fixture_file;
using test_support::hex;

inline std::vector<std::string> members_of(type_id_t id) { return test_support::members_of(id, true); }

using test_support::constants_of;

inline std::string struct_comment(type_id_t id) {
  const char* text = host_get_struct_comment(id, 0);
  return text ? text : "";
}
inline std::string enum_comment(type_id_t id) {
  const char* text = host_get_enum_comment(id, 0);
  return text ? text : "";
}

// What the local type library holds under a name, as C; "" when nothing.
inline std::string library_type(const char* name) {
  const uint8_t* type = nullptr;
  const uint8_t* fields = nullptr;
  if (host_get_named_type(host_local_type_library, name, 1, &type, &fields, nullptr, nullptr, nullptr, nullptr) <= 0)
    return "";
  char buf[4096];
  if (host_print_type_line(buf, sizeof buf, host_local_type_library, type, name, nullptr, fields, nullptr) != 0)
    return "<malformed>";
  return buf;
}

// The plug-in under a known compiler model with a 4-byte int, and the stand-in bound.
class ImportTest : public dbghelp_test::ModelTest {
protected:
  void SetUp() override {
    ModelTest::SetUp();
    saved_int = host_database_info.int_size;
    host_database_info.int_size = 4;
  }
  void TearDown() override {
    host_database_info.int_size = saved_int;
    ModelTest::TearDown();
  }

  int32_t import(ULONG index, const char* scope = nullptr, bool by_reference = false) {
    return ImageHlp::ImportType(types.record(index), scope, by_reference);
  }
  bool guards_empty() const {
    return type_import_guard.empty() && type_name_guard.empty() && udt_build_guard.empty();
  }

  uint8_t saved_int = 0;
  dbghelp_test::fake_type_info types;
};

} // namespace dbghelp_import_test
