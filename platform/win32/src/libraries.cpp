// Module handles and run-time loading over the registry of our own libraries.
#include "win32/modules.h"

#include "images.h"
#include "win32/errors.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using win32::detail::image_t;

namespace {

// The key of a library name: lower case, without a final ".dll".
std::string library_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (key.size() > 4 && key.ends_with(".dll")) key.resize(key.size() - 4);
  return key;
}

struct builtin_library_t {
  const char* key;
  const char* file; // null: this library itself
};

const builtin_library_t k_builtin_libraries[] = {
    {"dbghelp", "libzelk_dbghelp.so"}, {"imagehlp", "libzelk_imagehlp.so"}, {"kernel32", nullptr},
    {"ole32", nullptr},                {"oleaut32", nullptr},               {"psapi", nullptr},
    {"version", nullptr},
};

// A library registered as a table of functions. Records are never freed: their address is
// the handle, which must not be reused by another record.
struct table_library_t {
  std::string name;
  std::vector<std::pair<std::string, FARPROC>> functions;
  bool registered = true;
  unsigned references = 0;
};

// A library file we opened; one dlopen reference per LoadLibraryA.
struct opened_library_t {
  void* handle;
  unsigned references;
};

struct registry_t {
  std::recursive_mutex lock;
  std::map<std::string, std::unique_ptr<table_library_t>> tables;
  std::map<std::string, std::string> files; // registered names of library files, by key
  std::vector<std::string> disabled;
  std::map<uintptr_t, opened_library_t> opened; // by base
};

registry_t& registry() {
  static registry_t* r = new registry_t; // used by exit handlers of other libraries too
  return *r;
}

bool is_disabled(registry_t& r, const std::string& key) {
  return std::find(r.disabled.begin(), r.disabled.end(), key) != r.disabled.end();
}

const builtin_library_t* builtin(const std::string& key) {
  for (const auto& b : k_builtin_libraries)
    if (key == b.key) return &b;
  return nullptr;
}

table_library_t* table_by_key(registry_t& r, const std::string& key) {
  auto it = r.tables.find(key);
  return it != r.tables.end() && it->second->registered ? it->second.get() : nullptr;
}

table_library_t* table_by_handle(registry_t& r, HMODULE module) {
  for (auto& [key, t] : r.tables)
    if (reinterpret_cast<HMODULE>(t.get()) == module) return t.get();
  return nullptr;
}

// What a name stands for besides tables: this library (self), a file (path), or nothing.
struct resolved_t {
  bool known = false;
  bool self = false;
  std::string path;
};

resolved_t resolve(registry_t& r, const std::string& key) {
  resolved_t out;
  if (auto it = r.files.find(key); it != r.files.end()) {
    out.known = true;
    out.path = it->second;
  } else if (const builtin_library_t* b = builtin(key)) {
    out.known = true;
    out.self = !b->file;
    if (b->file) out.path = std::string(win32::own_library_directory()) + b->file;
  }
  return out;
}

HMODULE as_module(uintptr_t base) { return reinterpret_cast<HMODULE>(base); }

HMODULE own_module() { return as_module(win32::detail::own_image().base); }

// The base of the image a dlopen handle stands for.
uintptr_t base_of_handle(void* handle) {
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return 0;
  auto image = win32::detail::image_containing(reinterpret_cast<uintptr_t>(map->l_ld));
  return image ? image->base : 0;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

DWORD copy_name(const std::string& name, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (name.size() < size) {
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return static_cast<DWORD>(name.size());
  }
  std::memcpy(buffer, name.data(), size - 1);
  buffer[size - 1] = '\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// The symbol, when the image at base itself defines it (dlsym also searches dependencies).
FARPROC lookup_in_image(void* handle, uintptr_t base, const char* name) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) return nullptr;
  Dl_info info;
  if (!::dladdr(symbol, &info) || reinterpret_cast<uintptr_t>(info.dli_fbase) != base) return nullptr;
  return reinterpret_cast<FARPROC>(symbol);
}

} // namespace

namespace win32 {

const char* own_library_directory() {
  static const std::string dir = [] {
    std::string path = detail::own_image().path;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  }();
  return dir.c_str();
}

void register_library(std::string_view name, std::initializer_list<named_function_t> functions) {
  registry_t& r = registry();
  std::lock_guard hold(r.lock);
  std::string key = library_key(name);
  auto& slot = r.tables[key];
  if (!slot) slot = std::make_unique<table_library_t>();
  slot->name = std::string(name);
  slot->registered = true;
  slot->functions.clear();
  for (const auto& f : functions)
    if (f.name) slot->functions.emplace_back(f.name, f.function);
}

void register_library_file(std::string_view name, std::string_view path) {
  registry_t& r = registry();
  std::lock_guard hold(r.lock);
  if (path.empty()) r.files.erase(library_key(name));
  else r.files[library_key(name)] = std::string(path);
}

void unregister_library(std::string_view name) {
  registry_t& r = registry();
  std::lock_guard hold(r.lock);
  auto it = r.tables.find(library_key(name));
  if (it != r.tables.end()) {
    it->second->registered = false;
    it->second->references = 0;
  }
}

} // namespace win32

extern "C" {

void win32_set_library_disabled(LPCSTR name, bool disabled) {
  if (!name) return;
  registry_t& r = registry();
  std::lock_guard hold(r.lock);
  std::string key = library_key(name);
  std::erase(r.disabled, key);
  if (disabled) r.disabled.push_back(key);
}

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  registry_t& r = registry();
  std::lock_guard hold(r.lock);
  std::string key = library_key(name);
  if (!is_disabled(r, key)) {
    if (table_library_t* t = table_by_key(r, key)) {
      ++t->references;
      return reinterpret_cast<HMODULE>(t);
    }
    resolved_t target = resolve(r, key);
    if (target.self) return own_module();
    struct stat st;
    if (target.known && ::stat(target.path.c_str(), &st) == 0) {
      if (void* handle = ::dlopen(target.path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (uintptr_t base = base_of_handle(handle)) {
          auto& opened = r.opened[base];
          if (opened.references) ::dlclose(opened.handle); // the loader counts for us: keep one handle
          opened.handle = handle;
          ++opened.references;
          return as_module(base);
        }
        ::dlclose(handle);
      }
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  registry_t& r = registry();
  std::lock_guard hold(r.lock);
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (table_library_t* t = table_by_handle(r, module)) {
    if (t->references) --t->references;
    return TRUE;
  }
  auto it = r.opened.find(reinterpret_cast<uintptr_t>(module));
  if (it != r.opened.end()) {
    if (--it->second.references == 0) {
      void* handle = it->second.handle;
      r.opened.erase(it);
      ::dlclose(handle);
    }
    return TRUE;
  }
  // Images we did not load (this library, the executable, their dependencies) stay.
  if (win32::detail::image_at(reinterpret_cast<uintptr_t>(module))) return TRUE;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return FALSE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  // A name below 0x10000 is an ordinal; no library of ours exports by ordinal.
  if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  registry_t& r = registry();
  std::unique_lock hold(r.lock);
  if (table_library_t* t = table_by_handle(r, module)) {
    for (const auto& [fname, f] : t->functions)
      if (fname == name) return f;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  FARPROC found = nullptr;
  auto it = r.opened.find(reinterpret_cast<uintptr_t>(module));
  if (it != r.opened.end()) {
    found = lookup_in_image(it->second.handle, it->first, name);
  } else {
    hold.unlock();
    auto image = module ? win32::detail::image_at(reinterpret_cast<uintptr_t>(module)) : win32::detail::main_image();
    if (!image) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    void* handle = image->main ? ::dlopen(nullptr, RTLD_LAZY) : ::dlopen(image->path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
      found = lookup_in_image(handle, image->base, name);
      ::dlclose(handle);
    }
  }
  if (!found) SetLastError(ERROR_PROC_NOT_FOUND);
  return found;
}

HMODULE GetModuleHandleA(LPCSTR name) {
  if (!name) {
    auto image = win32::detail::main_image();
    return image ? as_module(image->base) : nullptr;
  }
  registry_t& r = registry();
  std::lock_guard hold(r.lock);
  std::string key = library_key(name);
  if (!is_disabled(r, key)) {
    if (table_library_t* t = table_by_key(r, key)) {
      if (t->references) return reinterpret_cast<HMODULE>(t);
    } else if (resolved_t target = resolve(r, key); target.known) {
      if (target.self) return own_module();
      for (const auto& [base, opened] : r.opened) {
        auto image = win32::detail::image_at(base);
        if (image && same_file(image->path, target.path)) return as_module(base);
      }
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    } else if (auto image = win32::detail::image_named(name)) {
      return as_module(image->base);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module) {
  if (!module || (flags & GET_MODULE_HANDLE_EX_FLAG_PIN && flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    auto image = win32::detail::image_containing(reinterpret_cast<uintptr_t>(nameOrAddress));
    *module = image ? as_module(image->base) : nullptr;
  } else {
    *module = GetModuleHandleA(nameOrAddress);
  }
  if (!*module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  {
    registry_t& r = registry();
    std::lock_guard hold(r.lock);
    if (table_library_t* t = table_by_handle(r, module)) return copy_name(t->name, buffer, size);
  }
  auto image = module ? win32::detail::image_at(reinterpret_cast<uintptr_t>(module)) : win32::detail::main_image();
  if (!image || image->path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return copy_name(image->path, buffer, size);
}

BOOL GetModuleInformation(HANDLE process, HMODULE module, LPMODULEINFO info, DWORD size) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!info || size < sizeof(MODULEINFO)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto image = module ? win32::detail::image_at(reinterpret_cast<uintptr_t>(module)) : win32::detail::main_image();
  if (!image) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  info->lpBaseOfDll = reinterpret_cast<LPVOID>(image->base);
  info->SizeOfImage = static_cast<DWORD>(image->size);
  info->EntryPoint = reinterpret_cast<LPVOID>(image->entry);
  return TRUE;
}

BOOL DisableThreadLibraryCalls(HMODULE module) {
  // No thread notifications exist here; the call only checks its argument.
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

} // extern "C"
