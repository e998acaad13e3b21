// The fixtures the DbgHelp back-end's tests share: the plug-in over a fresh database, and the
// compiled fixtures' files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "dbghelp/binding.h"
#include "dbghelp/type_import.h"
#include "dbwrite/loader_counters.h"
#include "dia/state/loader_state.h"
#include "plugin/entry/library_lifecycle.h"
#include "zelk/host_records.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace dbghelp_test {

// A compiled fixture: <fixtures>/<name>/<name><extension>.
inline std::string fixture_file(const std::string& name, const char* extension) {
  const char* dir = std::getenv("ZELK_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + name + "/" + name + extension;
}

inline void zero_counters() {
  struct_count = enum_count = typedef_count = typeinfo_count = data_count = function_count = named_count = 0;
}

// The plug-in loaded over a fresh scripted UI and database, the own PDB being imported, guard
// sets, the record of created enumerations, counters, module base and address delta empty.
class PluginTest : public ::testing::Test {
protected:
  void SetUp() override {
    zelk::ui::reset();
    zelk::new_database();
    plugin_library_load(nullptr);
    reset_global_tables();
    ImageHlp::address_delta = 0;
    foreign_import = false;
    zero_counters();
  }
  void TearDown() override {
    reset_global_tables();
    module_base = 0;
    ImageHlp::address_delta = 0;
    plugin_library_unload(nullptr);
  }
};

// The same under a known compiler model (and so known type sizes).
class ModelTest : public PluginTest {
protected:
  void SetUp() override {
    PluginTest::SetUp();
    saved_model = host_database_info.compiler_model;
    host_database_info.compiler_model = 0x33;
  }
  void TearDown() override {
    host_database_info.compiler_model = saved_model;
    PluginTest::TearDown();
  }

  uint8_t saved_model = 0;
};

} // namespace dbghelp_test
