// The DIA type tests: a fixture's executable loaded into the database and its PDB opened
// into dia_session, as a load of the own PDB has them; and readable forms of type strings.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dbwrite/loader_counters.h"
#include "dbwrite/type_string.h"
#include "dia/build_type.h"
#include "dia/qualified_name.h"
#include "dia/state/loader_state.h"
#include "tests/dia/dia_test_support.h"
#include "tests/support/hex_text.h"
#include "zelk/host_api.h"

namespace dia_types_test {

using dia_test::fixture_file;

inline void zero_counters() {
  struct_count = enum_count = typedef_count = typeinfo_count = data_count = function_count = named_count = 0;
}

using test_support::hex;

// The host's one line of C for a type string; "<malformed>" when it cannot print it.
inline std::string c_text(const type_string_base_t& type, const fields_string_t* fields = nullptr,
                          const char* name = nullptr) {
  char buf[2048];
  const uint8_t* names = fields && !fields->empty() ? fields->bytes() : nullptr;
  if (host_print_type_line(buf, sizeof buf, host_local_type_library, type.bytes(), name, nullptr, names, nullptr) != 0)
    return "<malformed>";
  return buf;
}

class TypeTest : public dia_test::SessionTest {
protected:
  // The fixture's executable in the database (its image base as module_base) and its PDB
  // in dia_session; guard sets empty, counters zero, the own PDB being imported.
  void open_fixture(const std::string& fixture) {
    const zelk::LoadResult loaded = zelk::load_pe_file(fixture_file(fixture, ".exe"));
    ASSERT_TRUE(loaded.ok) << loaded.error;
    node_id_t header = NO_NODE;
    host_node_by_name(&header, "$ PE header", 0, 0);
    ASSERT_NE(header, NO_NODE);
    module_base = host_node_altval(header, 0xFFFFFFFEu, 'A');
    ASSERT_NE(module_base, 0u);
    open(fixture);
    reset_global_tables();
    foreign_import = false;
    zero_counters();
  }
  void TearDown() override {
    reset_global_tables();
    foreign_import = false;
    module_base = 0;
    SessionTest::TearDown();
  }

  // The address of a static symbol of the PDB.
  uint32_t address_of(const com_ptr_holder_t<IDiaSymbol>& symbol) {
    DWORD rva = 0;
    EXPECT_EQ(symbol->get_relativeVirtualAddress(&rva), S_OK);
    return static_cast<uint32_t>(module_base) + rva;
  }

  // BuildType of a symbol as C (and "<nothing>" for false, "<not convertible>" for a throw).
  std::string converted(const com_ptr_holder_t<IDiaSymbol>& symbol, const char* name = nullptr) {
    type_string_t type;
    fields_string_t fields;
    try {
      if (!DIA::BuildType(symbol, type, &fields)) return "<nothing>";
    } catch (const std::exception&) {
      return "<not convertible>";
    }
    return c_text(type, &fields, name);
  }
  // The bytes BuildType writes for a symbol; "<not convertible>" for a throw.
  std::string converted_bytes(const com_ptr_holder_t<IDiaSymbol>& symbol) {
    type_string_t type;
    try {
      DIA::BuildType(symbol, type);
    } catch (const std::exception&) {
      return "<not convertible>";
    }
    return hex(type);
  }
};

} // namespace dia_types_test
