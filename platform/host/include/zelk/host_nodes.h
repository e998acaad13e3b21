// Storage nodes: named nodes with a value, and values under a 32-bit index and an 8-bit tag.
#pragma once

#include "zelk/host_types.h"

extern "C" {
// Node whose value is the database's input file path.
ZELK_HOST_API extern node_id_t host_root_node;

// Writes the id of the node named `name` (length 0: NUL-terminated) to *id, NO_NODE when
// there is none and create is 0; with create != 0 the node is made.
ZELK_HOST_API void host_node_by_name(node_id_t* id, const char* name, size_t length, int create);
// The name of a node, nullptr when it has none.
ZELK_HOST_API const char* host_node_name(node_id_t node);
// The node's own value as a NUL-terminated text (the stored bytes), nullptr when none.
ZELK_HOST_API const char* host_node_value_string(node_id_t node);
// Size of the node's own value, 0 when none.
ZELK_HOST_API size_t host_node_value_size(node_id_t node);
ZELK_HOST_API bool host_node_set_node_value(node_id_t node, const void* data, size_t size);
// The value at (node, index, tag) read as a 32-bit number; 0 when absent.
ZELK_HOST_API uint32_t host_node_altval(node_id_t node, uint32_t index, char tag);
// Stores size bytes at (node, index, tag).
ZELK_HOST_API bool host_node_set_value(node_id_t node, uint32_t index, const void* data, size_t size, char tag);
// The stored bytes at (node, index, tag), nullptr when absent; *size (if given) their count.
ZELK_HOST_API const void* host_node_get_value(node_id_t node, uint32_t index, char tag, size_t* size);
ZELK_HOST_API bool host_node_delete_value(node_id_t node, uint32_t index, char tag);
// First / next used index in increasing unsigned order; NO_ADDRESS (-1) at the end.
ZELK_HOST_API uint32_t host_node_first_index(node_id_t node, char tag);
ZELK_HOST_API uint32_t host_node_next_index(node_id_t node, uint32_t index, char tag);
}
