// A plug-in for the zelk command's tests: says in the message window what the host did with
// it (init, run and its parameter, which engines are there, whether the analysis had made
// the entry point a function before init, unload) and leaves a comment at the entry point,
// so the dump shows that run ran.
#include <signal.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win32/com.h"
#include "win32/modules.h"
#include "zelk/host_bytes.h"
#include "zelk/host_functions.h"
#include "zelk/host_names.h"
#include "zelk/host_plugin.h"
#include "zelk/host_ui.h"

namespace {

constexpr char kDiaDataSource[] = "{e60afbee-502d-46ae-858f-8272a09bd707}";

HRESULT no_object(REFIID, void** object) {
  *object = nullptr;
  return E_NOTIMPL;
}

int dummy() { return 0; }

// Our own stand-ins, so that an engine is missing only when zelk switched it off.
void register_engines(const GUID& dia) {
  com_register_class(dia, no_object);
  win32::register_library("DbgHelp.dll", {{"dummy", win32::as_farproc(dummy)}});
  win32::register_library("ImageHlp.dll", {{"dummy", win32::as_farproc(dummy)}});
}

void report_library(const char* name) {
  HMODULE h = LoadLibraryA(name);
  msg("test plug-in: %s %s\n", name, h ? "available" : "missing");
  if (h) FreeLibrary(h);
}

int32_t init() {
  const char* option = host_get_plugin_option("pdb");
  msg("test plug-in: init, pdb=%s\n", option ? option : "(none)");
  address_t start = host_name_address("start");
  msg("test plug-in: start %s a function\n", start != NO_ADDRESS && host_function_at(start) ? "is" : "is not");
  return option && strcasecmp(option, "off") == 0 ? 0 : 1;
}

void run(int32_t parameter) {
  msg("test plug-in: run %d\n", parameter);
  GUID dia{};
  win32::guid_from_string(kDiaDataSource, &dia);
  register_engines(dia);
  CoInitialize(nullptr);
  void* object = nullptr;
  HRESULT hr = CoCreateInstance(dia, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
  msg("test plug-in: DIA %s\n", hr == REGDB_E_CLASSNOTREG ? "missing" : "available");
  CoUninitialize();
  com_register_class(dia, nullptr);
  report_library("DbgHelp.dll");
  report_library("ImageHlp.dll");
  win32::unregister_library("DbgHelp.dll");
  win32::unregister_library("ImageHlp.dll");
  address_t start = host_name_address("start");
  if (start != NO_ADDRESS) {
    char text[32];
    std::snprintf(text, sizeof text, "test plug-in run %d", parameter);
    host_set_comment(start, text, 0);
  }
  // -Ointerrupt:N: the user presses Ctrl-C N times during the run.
  if (const char* times = host_get_plugin_option("interrupt")) {
    for (int i = 0; i < std::atoi(times); ++i) raise(SIGINT);
    msg("test plug-in: cancel query answers %d\n", static_cast<int>(host_ui_dispatch(HOST_UI_USER_CANCELLED) & 0xFF));
  }
  // -Oreport:STATUS: the run reports that status.
  if (const char* status = host_get_plugin_option("report")) host_report_run(std::atoi(status), "what the test plug-in did");
}

// Runs when the host unloads the library.
struct Unload {
  ~Unload() { msg("test plug-in: unloaded\n"); }
} g_unload;

}  // namespace

extern "C" __attribute__((visibility("default"))) const host_plugin_t PLUGIN = {
    75, 0x19, init, nullptr, run, "Test plug-in", "Tells what the host did with it", "Test plug-in", nullptr,
};
