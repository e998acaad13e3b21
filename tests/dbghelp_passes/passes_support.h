// What the pass tests share: a fixture loaded and analysed into a fresh database with the
// plug-in loaded, and small readers of the database.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbghelp/binding.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin_test.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"

namespace passes_test {

using dbghelp_test::fixture_file;

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::string name_at(address_t ea) {
  char buf[1024];
  return host_get_name(NO_ADDRESS, ea, buf, sizeof buf) ? std::string(buf) : std::string();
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
class PassTest : public dbghelp_test::PluginTest {
protected:
  void TearDown() override {
    PluginTest::TearDown();
    host_processor.id = 0;
  }

  void load(const std::string& name) {
    zelk::LoadResult r = zelk::load_pe_file(fixture_file(name, ".exe"));
    ASSERT_TRUE(r) << r.error;
    ASSERT_TRUE(zelk::analyze_database());
    module_base = node_read_value(open_node("$ PE header", 0, false), uint32_t(-2), 'A');
    ASSERT_NE(module_base, 0u);
  }

  static std::string log() { return zelk::ui::message_log(); }
};

} // namespace passes_test
