// COM initialisation and the registry of in-process servers.
#include "win32/com.h"

#include "win32/modules.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// Turns a class id into an object. CoCreateInstance first checks the calling thread's
// initialisation count, then looks through the process-wide registry: disabled classes, factories
// registered at run time, and last the built-in table, whose libraries are loaded on first use.
// One mutex guards the registry, while the chosen factory or library entry runs after it is
// released. The registration functions change the same lists, so their effect is seen by the next
// creation on any thread.
extern "C" const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Counts nested initialisations of this thread alone; another thread must initialise for itself
// before it can create objects.
thread_local unsigned t_com_initialised = 0;

struct builtin_server_t {
  CLSID clsid;
  const char* library;
};

// Maps a class id to a bare file name, which server_entry looks for in this library's own
// directory.
const builtin_server_t k_builtin_servers[] = {
    {{0xe60afbee, 0x502d, 0x46ae, {0x85, 0x8f, 0x82, 0x72, 0xa0, 0x9b, 0xd7, 0x07}}, "libzelk_dia.so"},
};

struct registered_class_t {
  CLSID clsid;
  com_class_factory_t factory;
};

struct loaded_server_t {
  std::string library;
  zelk_com_create_instance_t create; // null: the library failed to load
  HRESULT failure;
};

// The lock covers all three lists; hold it for reading as well as for changing them.
struct server_registry_t {
  std::mutex lock;
  std::vector<registered_class_t> classes;
  std::vector<CLSID> disabled;
  std::vector<loaded_server_t> servers;
};

server_registry_t& server_registry() {
  static server_registry_t* r = new server_registry_t; // outlives every static destructor that may still use COM
  return *r;
}

// Loads a server library once; its entry, or the failure to report.
HRESULT server_entry(server_registry_t& r, const char* library, zelk_com_create_instance_t* create) {
  // The caller must hold the registry's lock. A remembered failure is returned as it was, so a
  // library that failed to load is not tried again in this process.
  for (const auto& s : r.servers)
    if (s.library == library) {
      *create = s.create;
      return s.create ? S_OK : s.failure;
    }
  // The two parts are joined without a separator, so the directory has to end in a slash.
  std::string path = std::string(win32::own_library_directory()) + library;
  loaded_server_t server{library, nullptr, S_OK};
  struct stat st;
  // Checking for the file first tells a missing library from one that is there but cannot be
  // loaded, since dlopen fails alike for both.
  if (::stat(path.c_str(), &st) != 0) {
    server.failure = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  } else if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    // On success the handle is not kept and the library stays loaded, so the entry remains valid
    // for the life of the process.
    server.create = reinterpret_cast<zelk_com_create_instance_t>(::dlsym(handle, "zelk_com_create_instance"));
    if (!server.create) {
      ::dlclose(handle);
      server.failure = CO_E_ERRORINDLL;
    }
  } else {
    server.failure = CO_E_ERRORINDLL;
  }
  // A missing file is not remembered: it may be built or copied in later.
  if (server.create || server.failure != HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) r.servers.push_back(server);
  *create = server.create;
  return server.create ? S_OK : server.failure;
}

// Takes both letter cases and gives -1 for anything that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

} // namespace

namespace win32 {

// Accepts 36 characters, or 38 with braces. The result is written only after the whole text has
// parsed, so a failure leaves *guid as it was.
bool guid_from_string(const char* text, GUID* guid) {
  if (!text || !guid) return false;
  std::string s = text;
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  uint8_t bytes[16];
  size_t k = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    // Every group between dashes has an even number of digits, so a pair never straddles a dash
    // and i + 1 stays inside the text. "7f" gives 7 and 15, hence 0x7F.
    int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[k++] = static_cast<uint8_t>(hi << 4 | lo);
    ++i;
  }
  // The text writes the first three fields with the highest digits first, so they are put together
  // by shifts; the last eight bytes are copied in text order.
  guid->Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  guid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return true;
}

} // namespace win32

extern "C" {

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// The first call on a thread gives S_OK, a nested one S_FALSE. Both raise the count, so each needs
// its own CoUninitialize. The threading model is not looked at.
HRESULT CoInitializeEx(LPVOID reserved, DWORD model) { return t_com_initialised++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // A surplus call is ignored; without the test the unsigned count would wrap and the thread would
  // look initialised.
  if (t_com_initialised) --t_com_initialised;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // *object is already null here, so every refusal from this point on leaves the caller with a
  // null pointer.
  if (!t_com_initialised) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;

  server_registry_t& r = server_registry();
  com_class_factory_t factory = nullptr;
  zelk_com_create_instance_t create = nullptr;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    // Checked before the other lists, so disabling a class hides a registered factory as well as a
    // built-in server.
    for (const auto& d : r.disabled)
      if (d == clsid) return REGDB_E_CLASSNOTREG;
    for (const auto& c : r.classes)
      if (c.clsid == clsid) factory = c.factory;
    // A registered factory takes precedence over the built-in table, and no library is loaded when
    // there is one.
    if (!factory) {
      const char* library = nullptr;
      for (const auto& b : k_builtin_servers)
        if (b.clsid == clsid) library = b.library;
      if (!library) return REGDB_E_CLASSNOTREG;
      HRESULT hr = server_entry(r, library, &create);
      if (FAILED(hr)) return hr;
    }
  }
  // The server runs outside the lock: it may create further objects itself.
  HRESULT hr;
  // No exception may leave through this C interface, so whatever the server throws becomes an
  // HRESULT.
  try {
    hr = factory ? factory(iid, object) : create(clsid, iid, object);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  if (FAILED(hr)) *object = nullptr; // a failure hands nothing out
  return hr;
}

void com_register_class(REFCLSID clsid, com_class_factory_t factory) {
  server_registry_t& r = server_registry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Removing the old entry first keeps at most one factory per class: registering again replaces,
  // and a null factory just removes.
  std::erase_if(r.classes, [&](const registered_class_t& c) { return c.clsid == clsid; });
  if (factory) r.classes.push_back({clsid, factory});
}

void com_unregister_class(REFCLSID clsid) { com_register_class(clsid, nullptr); }

void com_set_class_disabled(REFCLSID clsid, bool disabled) {
  server_registry_t& r = server_registry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Erasing before adding keeps the id in the list once, so a single call with false enables the
  // class again however often it was disabled.
  std::erase_if(r.disabled, [&](const CLSID& c) { return c == clsid; });
  if (disabled) r.disabled.push_back(clsid);
}

} // extern "C"
