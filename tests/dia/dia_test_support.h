// Tests of the DIA records over the real engine: a fixture PDB opened into dia_session, and
// lookups of its symbols by tag and name.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dia/com_holders.h"
#include "dia/dia_symbol.h"
#include "dia/state/loader_state.h"
#include "plugin/entry/library_lifecycle.h"
#include "win32/text.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace dia_test {

inline std::string fixture_file(const std::string& name, const char* extension) {
  const char* dir = std::getenv("ZELK_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + name + "/" + name + extension;
}

// The plug-in loaded (message stream, translator) over a fresh scripted UI and database.
class PluginLoaded : public ::testing::Test {
protected:
  void SetUp() override {
    zelk::ui::reset();
    zelk::new_database();
    plugin_library_load(nullptr);
  }
  void TearDown() override {
    dia_session = nullptr;
    plugin_library_unload(nullptr);
  }
};

// A session on a fixture's PDB, held in dia_session as a load holds it.
class SessionTest : public PluginLoaded {
protected:
  void open(const std::string& fixture) {
    ASSERT_GE(CoInitialize(nullptr), 0);
    com_initialised_ = true;
    ASSERT_EQ(source_.CoCreateInstance(CLSID_DiaSource), S_OK);
    const std::u16string path = win32::utf16_from_utf8(fixture_file(fixture, ".pdb"));
    ASSERT_EQ(source_->loadDataFromPdb(path.c_str()), S_OK) << fixture;
    ASSERT_EQ(source_->openSession(&session_), S_OK);
    dia_session = session_;
    ASSERT_EQ(session_->get_globalScope(&global_), S_OK);
  }
  void TearDown() override {
    dia_session = nullptr;
    global_.Release();
    session_.Release();
    source_.Release();
    if (com_initialised_) CoUninitialize();
    PluginLoaded::TearDown();
  }

  // The children of parent with that tag (and name, when given), in the engine's order.
  std::vector<com_ptr_holder_t<IDiaSymbol>> children(const com_ptr_holder_t<IDiaSymbol>& parent, enum SymTagEnum tag,
                                                     const char16_t* name = nullptr) {
    std::vector<com_ptr_holder_t<IDiaSymbol>> found;
    com_ptr_holder_t<IDiaEnumSymbols> list;
    if (!parent || parent->findChildren(tag, name, nsNone, &list) != S_OK || !list) return found;
    com_ptr_holder_t<IDiaSymbol> child;
    ULONG fetched = 0;
    while (list->Next(1, &child, &fetched) == S_OK) found.push_back(child);
    return found;
  }
  // The one child of the global scope with that tag and name (a test failure otherwise).
  com_ptr_holder_t<IDiaSymbol> global(enum SymTagEnum tag, const char16_t* name) {
    auto found = children(global_, tag, name);
    EXPECT_EQ(found.size(), 1u) << "tag " << int(tag) << " " << win32::utf8_from_utf16(name);
    return found.empty() ? nullptr : found.front();
  }
  // The first child of parent with that tag and name.
  com_ptr_holder_t<IDiaSymbol> child(const com_ptr_holder_t<IDiaSymbol>& parent, enum SymTagEnum tag,
                                     const char16_t* name) {
    auto found = children(parent, tag, name);
    EXPECT_FALSE(found.empty()) << "tag " << int(tag) << " " << win32::utf8_from_utf16(name);
    return found.empty() ? nullptr : found.front();
  }
  // The type of a global data symbol.
  com_ptr_holder_t<IDiaSymbol> type_of_global(const char16_t* name) {
    com_ptr_holder_t<IDiaSymbol> data = global(SymTagData, name);
    com_ptr_holder_t<IDiaSymbol> type;
    if (data) data->get_type(&type);
    return type;
  }

  com_ptr_holder_t<IDiaDataSource> source_;
  com_ptr_holder_t<IDiaSession> session_;
  com_ptr_holder_t<IDiaSymbol> global_;

private:
  bool com_initialised_ = false;
};

inline std::string narrow(const bstr_holder_t& text) { return text.to_string(); }

} // namespace dia_test
