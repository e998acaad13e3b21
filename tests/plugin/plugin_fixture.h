// A loaded plug-in over a new, empty database and a fresh scripted UI, for each test.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "plugin/entry/library_lifecycle.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

class PluginTest : public ::testing::Test {
protected:
  void SetUp() override {
    zelk::ui::reset();
    zelk::ui::clear_plugin_options();
    zelk::new_database();
    load();
  }
  void TearDown() override { unload(); }

  void load() {
    if (!loaded_) plugin_library_load(nullptr);
    loaded_ = true;
  }
  void unload() {
    if (loaded_) plugin_library_unload(nullptr);
    loaded_ = false;
  }
  // Loads again after the UI was set up (the message window is asked about at load).
  void reload() {
    unload();
    load();
  }

  static std::string dump_text() {
    std::ostringstream out;
    zelk::dump_database(out, zelk::DumpFormat::text);
    return out.str();
  }

private:
  bool loaded_ = false;
};
