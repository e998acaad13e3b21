// The DIA loaders as far as they go while no DIA engine is built into this plug-in: COM is
// set up, the data source cannot be created, and the load ends with -6 after its clean-up.
#include "dia/loaders.h"

#include "dia/loader_state.h"
#include "plugin/error_report.h"
#include "plugin/wait_box.h"
#include "win32/com.h"

namespace {

// The DIA data source class and its interface.
constexpr CLSID dia_source_class = {0xE60AFBEE, 0x502D, 0x46AE, {0x85, 0x8F, 0x82, 0x72, 0xA0, 0x9B, 0xD7, 0x07}};
constexpr IID dia_source_interface = {0x79F1BB5F, 0xB66E, 0x48E5, {0xB6, 0xA9, 0x15, 0x45, 0xC3, 0x23, 0xCA, 0x3D}};

// COM up, the data source asked for; -7 or -6, with the loader's clean-up after COM.
int32_t load_until_data_source(const char* operation, bool report) {
  if (FAILED(CoInitialize(nullptr))) return -7;
  IUnknown* source = nullptr;
  const HRESULT hr = CoCreateInstance(dia_source_class, nullptr, CLSCTX_INPROC_SERVER, dia_source_interface,
                                      reinterpret_cast<void**>(&source));
  if (FAILED(hr) && report) report_hresult_error(operation, hr);
  // An engine that answers cannot be driven by this build either.
  if (source) source->Release();
  if (dia_session) {
    IDiaSession* session = dia_session;
    dia_session = nullptr;
    reinterpret_cast<IUnknown*>(session)->Release();
  }
  reset_global_tables();
  close_all_wait_boxes(wait_box_depth);
  CoUninitialize();
  return -6;
}

} // namespace

int32_t DIA::LoadOwn(bool automatic) {
  // In automatic mode a data source that cannot be created is not reported.
  return load_until_data_source("IDiaDataSource::CoCreateInstance", !automatic);
}

int32_t DIA::LoadForeign() { return load_until_data_source("CoCreateInstance", true); }
