// What the pass tests share: a fixture loaded and analysed into a fresh database with the
// plug-in loaded, and small readers of the database.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dbghelp/binding.h"
#include "dia/loader_state.h"
#include "plugin/host_database_helpers.h"
#include "plugin/library_lifecycle.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace passes_test {

inline std::string fixture_dir() {
  const char* dir = std::getenv("ZELK_FIXTURES");
  return dir ? dir : "fixtures";
}
inline std::string fixture_exe(const std::string& name) { return fixture_dir() + "/" + name + "/" + name + ".exe"; }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::string name_at(ea_t ea) {
  char buf[1024];
  return host_get_name(BADADDR, ea, buf, sizeof buf) ? std::string(buf) : std::string();
}

inline std::vector<host_function_record_t*> functions() {
  std::vector<host_function_record_t*> out;
  for (uint32_t i = 0; i < host_area_count(host_functions); ++i)
    out.push_back(static_cast<host_function_record_t*>(host_area_by_index(host_functions, i)));
  return out;
}

inline host_segment_record_t* segment_named(const char* name) {
  for (uint32_t i = 0; i < host_area_count(host_segments); ++i) {
    auto* seg = static_cast<host_segment_record_t*>(host_area_by_index(host_segments, i));
    const char* seg_name = seg ? host_segment_name(seg) : nullptr;
    if (seg_name && std::string(seg_name) == name) return seg;
  }
  return nullptr;
}

// A fresh database with the plug-in loaded; load() adds a fixture, analysed from its entry.
class PassTest : public ::testing::Test {
protected:
  void SetUp() override {
    zelk::ui::reset();
    zelk::new_database();
    plugin_library_load(nullptr);
    ImageHlp::address_delta = 0;
    foreign_import = false;
  }
  void TearDown() override {
    plugin_library_unload(nullptr);
    host_processor.id = 0;
    ImageHlp::address_delta = 0;
  }

  void load(const std::string& name) {
    zelk::LoadResult r = zelk::load_pe_file(fixture_exe(name));
    ASSERT_TRUE(r) << r.error;
    ASSERT_TRUE(zelk::analyze_database());
    module_base = node_read_value(open_node("$ PE header", 0, false), uint32_t(-2), 'A');
    ASSERT_NE(module_base, 0u);
  }

  static std::string log() { return zelk::ui::message_log(); }
};

} // namespace passes_test
