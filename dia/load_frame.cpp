/*
 * Runs a load between COM's start and end and turns its exceptions into result codes, with one
 * clean-up for every road.
 */
#include "dia/load_frame.h"

#include "dia/state/load_result.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/wait_box.h"
#include "win32/com.h"

namespace DIA {

int32_t RunDiaLoad(load_road_t road, void* context) {
  if (FAILED(CoInitialize(nullptr))) return load_result::not_initialised;
  int32_t result;
  {
    // The inner block releases the data source before CoUninitialize, after which its interface
    // could no longer be used.
    com_ptr_holder_t<IDiaDataSource> data_source;
    try {
      result = road(data_source, context);
    } catch (int code) {
      result = code;
    } catch (...) {
      result = load_result::exception_caught;
    }
  }
  if (IDiaSession* session = dia_session) {
    dia_session = nullptr;
    session->Release();
  }
  reset_global_tables();
  close_all_wait_boxes(wait_box_depth);
  CoUninitialize();
  return result;
}

} // namespace DIA
