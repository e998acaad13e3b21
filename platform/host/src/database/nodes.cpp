// C entry points of host_nodes.h.
#include <cstring>
#include <string_view>

#include "core/guarded.h"
#include "database/database.h"
#include "zelk/host_nodes.h"

using zelk::db;

namespace {
// A null pointer becomes an empty view; the setters have by then refused null with a nonzero size.
std::string_view bytes_of(const void* data, size_t size) {
  return data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
}
}  // namespace

extern "C" {

ZELK_HOST_API void host_node_by_name(node_id_t* id, const char* name, size_t length, int create) {
  // From here on the result is NO_NODE unless a node is found or made, so a null name leaves no
  // old id behind.
  if (!id) return;
  *id = NO_NODE;
  if (!name) return;
  // Length 0 means a NUL-terminated name; otherwise it is an upper limit, and an earlier NUL still
  // ends the name: "ab\0\0" with length 4 gives "ab".
  std::string_view n = length ? std::string_view(name, strnlen(name, length)) : std::string_view(name);
  *id = zelk::guarded(NO_NODE, [&] { return create ? db().nodes().find_or_create(n) : db().nodes().find(n); });
}

ZELK_HOST_API const char* host_node_name(node_id_t node) {
  const std::string* n = db().nodes().name(node);
  return n ? n->c_str() : nullptr;
}

// Values may hold NUL bytes, where a reader of this string stops; host_node_value_size counts the
// bytes past them too.
ZELK_HOST_API const char* host_node_value_string(node_id_t node) {
  const std::string* v = db().nodes().value(node);
  return v ? v->c_str() : nullptr;
}

ZELK_HOST_API size_t host_node_value_size(node_id_t node) {
  const std::string* v = db().nodes().value(node);
  return v ? v->size() : 0;
}

ZELK_HOST_API bool host_node_set_node_value(node_id_t node, const void* data, size_t size) {
  // Null with size 0 is accepted and passes an empty value on.
  if (!data && size) return false;
  return zelk::guarded(false, [&] { return db().nodes().set_value(node, bytes_of(data, size)); });
}

// Plain char may be signed, so the cast maps tags to 0..255: a char of -1 becomes 255. Every call
// taking a tag does the same, so they agree on the key.
ZELK_HOST_API uint32_t host_node_altval(node_id_t node, uint32_t index, char tag) {
  return db().nodes().altval(node, index, static_cast<uint8_t>(tag));
}

ZELK_HOST_API bool host_node_set_value(node_id_t node, uint32_t index, const void* data, size_t size, char tag) {
  if (!data && size) return false;
  return zelk::guarded(false, [&] { return db().nodes().set(node, index, static_cast<uint8_t>(tag), bytes_of(data, size)); });
}

ZELK_HOST_API const void* host_node_get_value(node_id_t node, uint32_t index, char tag, size_t* size) {
  const std::string* v = db().nodes().get(node, index, static_cast<uint8_t>(tag));
  // The size is written on a miss too. An empty value also reports 0, so only the returned pointer
  // tells it from an absent one.
  if (size) *size = v ? v->size() : 0;
  return v ? v->data() : nullptr;
}

ZELK_HOST_API bool host_node_delete_value(node_id_t node, uint32_t index, char tag) {
  return db().nodes().erase(node, index, static_cast<uint8_t>(tag));
}

ZELK_HOST_API uint32_t host_node_first_index(node_id_t node, char tag) {
  return db().nodes().first_index(node, static_cast<uint8_t>(tag));
}

// Continues a walk begun by host_node_first_index; both must be given the same tag.
ZELK_HOST_API uint32_t host_node_next_index(node_id_t node, uint32_t index, char tag) {
  return db().nodes().next_index(node, index, static_cast<uint8_t>(tag));
}

}  // extern "C"
