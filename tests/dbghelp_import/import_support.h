// The plug-in over a fresh database with a table of DbgHelp type records, and readable forms
// of what the import leaves in the database.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbghelp/type_import.h"
#include "dbwrite/loader_counters.h"
#include "dia/loader_state.h"
#include "fake_type_table.h"
#include "plugin/library_lifecycle.h"
#include "tests/dbghelp_build/hex_text.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace dbghelp_import_test {

using dbghelp_build_test::hex;

// The members of a host structure as "offset size type name" lines (a union: "#n size ...");
// a member without a type shows "untyped", a member comment follows after " // ".
inline std::vector<std::string> members_of(tid_t id) {
  std::vector<std::string> out;
  host_struct_record_t* s = host_get_struct(id);
  if (!s) return out;
  for (uint32_t i = 0; i < s->member_count; ++i) {
    host_member_record_t* m = host_member_by_index(s, i);
    const uint8_t* type = host_get_member_type(m);
    char c[512];
    if (!type || host_print_type_line(c, sizeof c, host_local_type_library, type, host_member_name(m), nullptr,
                                      nullptr, nullptr) != 0)
      std::snprintf(c, sizeof c, "untyped %s", host_member_name(m));
    std::string line = (s->props & HOST_STRUCT_UNION) ? "#" + std::to_string(m->soff) + " " + std::to_string(m->eoff)
                                                      : std::to_string(m->soff) + " " + std::to_string(m->eoff - m->soff);
    line += std::string(" ") + c;
    if (const char* cmt = host_get_member_comment(m, 1)) line += std::string(" // ") + cmt;
    out.push_back(line);
  }
  return out;
}

inline std::vector<std::string> constants_of(tid_t id) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < host_enum_const_count(id); ++i) {
    const tid_t c = host_enum_const_by_index(id, i);
    out.push_back(std::string(host_enum_const_name(c)) + "=" + std::to_string(host_enum_const_value(c)));
  }
  return out;
}

inline std::string struct_comment(tid_t id) {
  const char* text = host_get_struct_comment(id, 0);
  return text ? text : "";
}
inline std::string enum_comment(tid_t id) {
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

inline void zero_counters() {
  struct_count = enum_count = typedef_count = typeinfo_count = data_count = function_count = named_count = 0;
}

// The plug-in loaded over a fresh scripted UI and database with a 4-byte int, the own PDB
// being imported, guard sets, the record of created enumerations and counters empty.
class ImportTest : public ::testing::Test {
protected:
  void SetUp() override {
    zelk::ui::reset();
    zelk::new_database();
    plugin_library_load(nullptr);
    saved_model = host_database_info.compiler_model;
    saved_int = host_database_info.int_size;
    host_database_info.compiler_model = 0x33;
    host_database_info.int_size = 4;
    reset_global_tables();
    ImageHlp::ForgetCreatedEnums();
    foreign_import = false;
    zero_counters();
  }
  void TearDown() override {
    reset_global_tables();
    ImageHlp::ForgetCreatedEnums();
    host_database_info.compiler_model = saved_model;
    host_database_info.int_size = saved_int;
    plugin_library_unload(nullptr);
  }

  int32_t import(ULONG index, const char* scope = nullptr, bool by_reference = false) {
    return ImageHlp::ImportType(types.record(index), scope, by_reference);
  }
  bool guards_empty() const {
    return type_import_guard.empty() && type_name_guard.empty() && udt_build_guard.empty();
  }

  uint8_t saved_model = 0;
  uint8_t saved_int = 0;
  fake_type_table_t types;
};

} // namespace dbghelp_import_test
