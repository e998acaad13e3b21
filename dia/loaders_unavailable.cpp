// The DIA loaders as far as they go while this plug-in cannot drive the DIA engine: COM is
// set up, the data source is asked for (with no engine registered it cannot be created, and
// that is reported), and the load ends with -6 after its clean-up.
#include "dia/loaders.h"

#include "dia/dia_interfaces.h"
#include "dia/loader_state.h"
#include "plugin/error_report.h"
#include "plugin/wait_box.h"
#include "win32/com.h"

namespace {

// COM up, the data source asked for; -7 or -6, with the loader's clean-up after COM.
int32_t load_until_data_source(const char* operation, bool report) {
  if (FAILED(CoInitialize(nullptr))) return -7;
  IDiaDataSource* source = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_DiaSource, nullptr, CLSCTX_INPROC_SERVER, IID_IDiaDataSource,
                                      reinterpret_cast<void**>(&source));
  if (FAILED(hr) && report) report_hresult_error(operation, hr);
  // An engine that answers cannot be driven by this build either.
  if (source) source->Release();
  if (IDiaSession* session = dia_session) {
    dia_session = nullptr;
    session->Release();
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
