// C entry points of host_segments.h: area containers and segments.
#include "core/guarded.h"
#include "database/database.h"
#include "zelk/host_segments.h"

using zelk::db;

extern "C" {

// A null container is accepted by the area functions here: the count is then 0, the lookups give
// null and the changes give false.
ZELK_HOST_API uint32_t host_area_count(host_area_container_t* container) {
  return container ? container->count() : 0;
}

ZELK_HOST_API void* host_area_by_index(host_area_container_t* container, uint32_t index) {
  return container ? container->record_by_index(index) : nullptr;
}

ZELK_HOST_API void* host_area_at(host_area_container_t* container, address_t ea) {
  return container ? container->record_at(ea) : nullptr;
}

ZELK_HOST_API bool host_update_area(host_area_container_t* container, void* record) {
  return container && record && container->update(record);
}

ZELK_HOST_API bool host_set_area_comment(host_area_container_t* container, void* record,
                                         const char* text, int repeatable) {
  // The pointer checks run first, so set_comment is reached only with a container and a record; a
  // null text becomes an empty string.
  return container && record &&
         zelk::guarded(false, [&] { return container->set_comment(record, text ? text : "", repeatable != 0); });
}

ZELK_HOST_API const char* host_get_area_comment(host_area_container_t* container, void* record,
                                                int repeatable) {
  if (!container || !record) return nullptr;
  // The characters returned belong to this stored string, so the caller must not free them, and
  // they go stale when it changes.
  const std::string* s = container->comment(record, repeatable != 0);
  return s ? s->c_str() : nullptr;
}

ZELK_HOST_API host_segment_record_t* host_segment_at(address_t ea) {
  // The caller gets the record inside the database's entry, not a copy.
  auto* e = db().segment_at(ea);
  return e ? &e->record : nullptr;
}

ZELK_HOST_API const char* host_segment_name(const host_segment_record_t* seg) {
  // The name is kept beside the record in its entry, so the entry has to be found from the record
  // first.
  auto* e = seg ? db().segments().entry_of(seg) : nullptr;
  return e ? e->extra.name.c_str() : nullptr;
}

}  // extern "C"
