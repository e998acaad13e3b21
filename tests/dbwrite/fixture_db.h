// Loading a compiled fixture into a fresh database, and finding things in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/entry/library_lifecycle.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace dbwrite_test {

inline std::string fixture_path(const std::string& name) {
  const char* dir = std::getenv("ZELK_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + name + "/" + name + ".exe";
}

// A fresh scripted UI, a new database and the plug-in loaded (its message stream among
// what the load sets up) for each test.
class DbwriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelk::ui::reset();
    zelk::new_database();
    plugin_library_load(nullptr);
  }
  void TearDown() override { plugin_library_unload(nullptr); }
};

// The fixture loaded and analysed; false (with a failure) otherwise.
inline bool load_fixture(const std::string& name) {
  zelk::LoadResult r = zelk::load_pe_file(fixture_path(name));
  if (!r) {
    ADD_FAILURE() << r.error;
    return false;
  }
  // the analysis starts from the entry point
  if (address_t entry = host_name_address("start"); entry != NO_ADDRESS) host_queue_function(entry);
  if (!host_wait_for_analysis()) {
    ADD_FAILURE() << "auto-analysis did not finish";
    return false;
  }
  return true;
}

inline host_segment_record_t* segment_named(const char* name) {
  for (uint32_t i = 0; i < host_area_count(host_segments); ++i) {
    auto* seg = static_cast<host_segment_record_t*>(host_area_by_index(host_segments, i));
    const char* seg_name = seg ? host_segment_name(seg) : nullptr;
    if (seg_name && std::strcmp(seg_name, name) == 0) return seg;
  }
  return nullptr;
}

inline std::string name_at(address_t ea) {
  char buf[1024];
  return host_get_name(NO_ADDRESS, ea, buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace dbwrite_test
