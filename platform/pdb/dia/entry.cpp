// The entry the win32 layer's CoCreateInstance calls, and the tally of live objects.
#include "dia/com_object.h"
#include "dia/engine.h"

namespace zelk::dia {

std::atomic<long>& live_objects() {
  static std::atomic<long> count{0};
  return count;
}

}  // namespace zelk::dia

extern "C" __attribute__((visibility("default"))) HRESULT zelk_com_create_instance(REFCLSID clsid, REFIID iid,
                                                                                     void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_DiaSource) return CLASS_E_CLASSNOTAVAILABLE;
  return zelk::dia::guarded([&] { return zelk::dia::make_data_source(iid, object); });
}

// For tests: the number of engine objects alive now.
extern "C" __attribute__((visibility("default"))) long zelk_dia_live_objects() {
  return zelk::dia::live_objects().load();
}
