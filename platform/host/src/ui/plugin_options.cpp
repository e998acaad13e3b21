// Options the zelk command hands to plug-ins ("-Oname:value"), read by host_get_plugin_option.
#include <map>
#include <string>

#include "ui/no_destroy.h"
#include "zelk/ui_script.h"

namespace zelk::ui {
namespace {

// Built on first use. The transparent std::less<> lets a lookup take a string_view without
// building a string.
std::map<std::string, std::string, std::less<>>& options() {
  static no_destroy<std::map<std::string, std::string, std::less<>>> instance;
  return instance.get();
}

} // namespace

void set_plugin_option(std::string name, std::string value) {
  // A name set twice keeps its last value.
  options()[std::move(name)] = std::move(value);
}

void clear_plugin_options() { options().clear(); }

} // namespace zelk::ui

extern "C" const char* host_get_plugin_option(const char* name) {
  if (!name) return nullptr;
  try {
    auto& all = zelk::ui::options();
    auto it = all.find(std::string_view(name));
    // The pointer leads into the map's own string, so it lasts until that option is set again or
    // the options are cleared.
    return it == all.end() ? nullptr : it->second.c_str();
  } catch (...) {
    return nullptr;
  }
}
