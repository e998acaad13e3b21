// Storage nodes: the host's general key-value store.
//
// A node id below kFirstAllocatedNode is an address: values about an address are kept at
// its node without allocating anything. Ids from kFirstAllocatedNode up are allocated
// nodes (structures, members, enumerations, constants, named nodes). Id 0 is never handed
// out by allocate(). A node may have a name (unique among nodes, separate from address
// names), a value of its own, and values under (tag, 32-bit index). Every stored value is
// kept with a hidden NUL after its bytes, so a text value can be handed out as a C string.
//
// Most allocated nodes hold nothing (the members of structures): such a node is 4 bytes in
// an array by id, and only a node with a name or values has a Node, in a deque (pointers to
// its texts stay valid until they change).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/sorted_pages.h"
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

  // The node, nullptr when it does not exist (an existing node without anything in it is
  // an empty Node).
  const Node* node(node_id_t id) const;
  bool empty() const { return others_.empty() && live_allocated_ == 0; }
  // Calls f(id, const Node&) for every node, by increasing id.
  template <class F>
  void for_each(F&& f) const {
    auto it = others_.begin();
    for (; it != others_.end() && it->id < kFirstAllocatedNode; ++it) f(it->id, data_of(it->data));
    for (size_t i = 0; i < allocated_.size(); ++i)
      if (allocated_[i] != kGone) f(node_id_t(kFirstAllocatedNode + i), data_of(allocated_[i]));
    for (; it != others_.end(); ++it) f(it->id, data_of(it->data));
  }

 private:
  // Where a node's Node is: an index into data_, or one of these.
  static constexpr uint32_t kNoData = UINT32_MAX - 1, kGone = UINT32_MAX;
  struct Other {
    node_id_t id;
    uint32_t data;
  };
  struct KeyOf {
    static node_id_t key(const Other& o) { return o.id; }
  };

  const Node& data_of(uint32_t slot) const;
  // The slot of an existing node, nullptr when none; with create, the node is made.
  uint32_t* slot_of(node_id_t id, bool create);
  const uint32_t* slot_of(node_id_t id) const;
  Node& writable(node_id_t id);
  void free_data(uint32_t& slot);
  void drop_if_empty(node_id_t id);

  // Allocated nodes by id - kFirstAllocatedNode (up to next_id_).
  std::vector<uint32_t> allocated_;
  size_t live_allocated_ = 0;
  // Address nodes, and nodes at ids not handed out yet.
  SortedPages<Other, KeyOf> others_;
  std::deque<Node> data_;
  std::vector<uint32_t> free_data_;
  std::unordered_map<std::string, node_id_t> by_name_;
  node_id_t next_id_ = kFirstAllocatedNode;
};

}  // namespace zelk
