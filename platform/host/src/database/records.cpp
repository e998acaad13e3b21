// The data exports of the host: records and variables plug-ins read directly.
#include "database/database.h"
#include "zelk/host_nodes.h"
#include "zelk/host_segments.h"

extern "C" {
ZELK_HOST_API host_processor_record_t host_processor{};
ZELK_HOST_API host_database_info_t host_database_info{};
ZELK_HOST_API node_id_t host_root_node = NO_NODE;
ZELK_HOST_API host_area_container_t* host_segments = &zelk::db().segments();

ZELK_HOST_API int host_processor_notify(int code) {
  // 503: the size of a pointer plus one.
  if (code == 503) return static_cast<int>(zelk::kPointerSize) + 1;
  return 0;
}
}

namespace {
// A process starts with a new, empty database.
const bool g_initial_reset = (zelk::db().reset(), true);
}  // namespace
