// A plug-in library loaded as the host loads one: dlopen, then its exported descriptor
// PLUGIN. Closing it (dlclose) runs the library's unload order.
#pragma once

#include <string>

#include "zelk/host_plugin.h"

namespace zelk::app {

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary() { close(); }
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // False with error set when the library cannot be loaded or exports no PLUGIN.
  bool open(const std::string& path, std::string& error);
  void close();
  const host_plugin_t* descriptor() const { return descriptor_; }

 private:
  void* handle_ = nullptr;
  const host_plugin_t* descriptor_ = nullptr;
};

// The plug-in built beside the command: <dir of zelk>/../lib/pdb.so.
std::string default_plugin_path();

}  // namespace zelk::app
