/*
 * Keeps the state the loads share: four guard sets, the session pointer and a generation count.
 * The sets live in static storage with explicit construction, and the public names are references
 * bound to it at compile time, so init_loader_globals must build the sets before anything uses
 * them. reset_global_tables empties them for reuse, and the exit handlers destroy them.
 */
#include "dia/state/loader_state.h"

#include "dia/dia_interfaces.h"
#include "plugin/glue/exit_handlers.h"
#include "plugin/glue/static_storage.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"

namespace {

// The sets start with 193 buckets and grow before their load would pass 1.0.
constexpr std::size_t guard_buckets = 193;

constinit static_storage_t<type_id_guard_t> type_import_guard_storage;
constinit static_storage_t<type_name_guard_t> type_name_guard_storage;
constinit static_storage_t<type_id_guard_t> udt_build_guard_storage;
constinit static_storage_t<type_id_guard_t> created_enum_ids_storage;

template <class Set>
void construct_guard(static_storage_t<Set>& storage) {
  storage.construct(guard_buckets).max_load_factor(1.0f);
}

} // namespace

std::size_t type_name_hash::operator()(const std::string& name) const noexcept {
  uint32_t h = 0;
  // Going through signed char gives the same hash whether plain char is signed or not: "ab" gives
  // 5 * 97 + 98 = 583, and a byte 0xFF adds -1 modulo 2^32.
  for (char c : name) h = 5 * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

constinit type_id_guard_t& type_import_guard = type_import_guard_storage.object;
constinit type_name_guard_t& type_name_guard = type_name_guard_storage.object;
constinit type_id_guard_t& udt_build_guard = udt_build_guard_storage.object;
constinit type_id_guard_t& created_enum_ids = created_enum_ids_storage.object;

IDiaSession* dia_session = nullptr;
bool foreign_import = false;
uint64_t module_base = 0;

void init_loader_globals() {
  construct_guard(type_import_guard_storage);
  construct_guard(type_name_guard_storage);
  // Exit handlers run last registered first, so the session is released before the wait boxes
  // close, and these two sets go last.
  plugin_atexit(destroy_type_guards_at_exit);
  construct_guard(udt_build_guard_storage);
  construct_guard(created_enum_ids_storage);
  plugin_atexit(destroy_udt_guard_at_exit);
  wait_box_depth = 0;
  plugin_atexit(close_wait_boxes_at_exit);
  dia_session = nullptr;
  plugin_atexit(release_dia_session);
}

uint32_t loader_generation = 0;

void reset_global_tables() {
  ++loader_generation;
  type_import_guard.clear();
  type_name_guard.clear();
  udt_build_guard.clear();
  created_enum_ids.clear();
}

void release_dia_session() {
  if (dia_session) dia_session->Release();
}

void close_wait_boxes_at_exit() {
  while (wait_box_depth > 0) {
    host_ui_hide_wait_box();
    --wait_box_depth;
  }
}

void destroy_udt_guard_at_exit() {
  // Destroyed in the reverse of their construction order.
  created_enum_ids_storage.destroy();
  udt_build_guard_storage.destroy();
}

void destroy_type_guards_at_exit() {
  type_name_guard_storage.destroy();
  type_import_guard_storage.destroy();
}
