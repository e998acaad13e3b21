// Storage nodes: the host's general key-value store.
//
// A node id below kFirstAllocatedNode is an address: values about an address are kept at
// its node without allocating anything. Ids from kFirstAllocatedNode up are allocated
// nodes (structures, members, enumerations, constants, named nodes). Id 0 is never handed
// out by allocate(). A node may have a name (unique among nodes, separate from address
// names), a value of its own, and values under (tag, 32-bit index). Every stored value is
// kept with a hidden NUL after its bytes, so a text value can be handed out as a C string.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zelk/host_types.h"

namespace zelk {

constexpr node_id_t kFirstAllocatedNode = 0xFF000000u;

struct Node {
  std::string name;                     // empty: unnamed
  std::optional<std::string> value;     // the node's own value (binary, NUL after it)
  std::map<std::pair<uint8_t, uint32_t>, std::string> values;  // (tag, index) -> bytes
  bool empty() const { return name.empty() && !value && values.empty(); }
};

class ZELK_HOST_API NodeStore {
 public:
  void clear();

  // A fresh node id >= kFirstAllocatedNode (never reused within one database).
  node_id_t allocate();
  // The node of that name, NO_NODE when none.
  node_id_t find(std::string_view name) const;
  // The node of that name, allocated (and named) when there is none.
  node_id_t find_or_create(std::string_view name);
  // Renames a node; an empty name removes the name. False when another node has it.
  bool set_name(node_id_t node, std::string_view name);
  const std::string* name(node_id_t node) const;
  // Removes a node with all its values and its name.
  void kill(node_id_t node);

  bool set_value(node_id_t node, std::string_view bytes);
  const std::string* value(node_id_t node) const;
  void delete_value(node_id_t node);

  bool set(node_id_t node, uint32_t index, uint8_t tag, std::string_view bytes);
  const std::string* get(node_id_t node, uint32_t index, uint8_t tag) const;
  bool erase(node_id_t node, uint32_t index, uint8_t tag);
  // 32-bit numbers: stored as 4 little-endian bytes; altval reads 0 when absent, and reads
  // a shorter value zero-extended.
  void set_altval(node_id_t node, uint32_t index, uint8_t tag, uint32_t value);
  uint32_t altval(node_id_t node, uint32_t index, uint8_t tag) const;
  // First / next used index of a tag in increasing unsigned order, NO_ADDRESS at the end.
  uint32_t first_index(node_id_t node, uint8_t tag) const;
  uint32_t next_index(node_id_t node, uint32_t index, uint8_t tag) const;

  const Node* node(node_id_t id) const;
  const std::map<node_id_t, Node>& all() const { return nodes_; }

 private:
  void drop_if_empty(node_id_t id);
  std::map<node_id_t, Node> nodes_;
  std::unordered_map<std::string, node_id_t> by_name_;
  node_id_t next_id_ = kFirstAllocatedNode;
};

}  // namespace zelk
