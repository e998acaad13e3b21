// The plug-in loaded over a fresh scripted UI and an empty database, for one test.
#pragma once

#include <gtest/gtest.h>

#include "dbwrite/loader_counters.h"
#include "dia/loader_state.h"
#include "plugin/library_lifecycle.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace records_test {

class PluginTest : public ::testing::Test {
protected:
  void SetUp() override {
    zelk::ui::reset();
    zelk::new_database();
    plugin_library_load(nullptr);
    reset_global_tables();
    foreign_import = false;
    struct_count = enum_count = typedef_count = typeinfo_count = data_count = function_count = named_count = 0;
  }
  void TearDown() override {
    reset_global_tables();
    module_base = 0;
    plugin_library_unload(nullptr);
  }
};

} // namespace records_test
