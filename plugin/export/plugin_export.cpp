// What pdb.so adds to the plug-in's core: the exported descriptor, and the library's own
// constructor and destructor, which load and unload the plug-in in its start-up order.
#include "plugin/entry/library_lifecycle.h"
#include "plugin/entry/plugin_entry.h"
#include "win32/modules.h"

extern "C" __attribute__((visibility("default"))) constinit const host_plugin_t PLUGIN = plugin_descriptor;

namespace {

HMODULE own_module() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&PLUGIN), &module);
  return module;
}

__attribute__((constructor)) void load_library() { plugin_library_load(own_module()); }

__attribute__((destructor)) void unload_library() { plugin_library_unload(own_module()); }

} // namespace
