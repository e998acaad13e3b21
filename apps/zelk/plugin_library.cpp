/*
 * Loads a plug-in library and finds its descriptor, keeping handle and descriptor as a pair that
 * is null after close or a failed open. The descriptor points into the library, so it must not be
 * used once close has run. The default path is derived from the running executable's location.
 */
#include "plugin_library.h"

#include <dlfcn.h>

#include <filesystem>

namespace zelk::app {

bool PluginLibrary::open(const std::string& path, std::string& error) {
  close();
  // A path without a slash would make dlopen search the library path; the user means a file.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes unresolved symbols fail here, with an error to report, not at a later call.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = dlerror();
    error = path + ": cannot load the plug-in (" + (e ? e : "unknown error") + ")";
    return false;
  }
  descriptor_ = static_cast<const host_plugin_t*>(dlsym(handle_, "PLUGIN"));
  if (!descriptor_) {
    error = path + ": not a plug-in (it exports no PLUGIN)";
    close();
    return false;
  }
  return true;
}

void PluginLibrary::close() {
  descriptor_ = nullptr;
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

std::string default_plugin_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // open turns this bare name into ./pdb.so, in the current directory.
  if (ec) return "pdb.so";
  return (exe.parent_path().parent_path() / "lib" / "pdb.so").string();
}

}  // namespace zelk::app
