#include "core/node_store.h"

#include <cstring>

namespace zelk {

void NodeStore::clear() {
  nodes_.clear();
  by_name_.clear();
  next_id_ = kFirstAllocatedNode;
}

nodeidx_t NodeStore::allocate() {
  // The last id (BADNODE) is never handed out; a database with 16 million allocated nodes
  // is far beyond what this host is for.
  if (next_id_ == BADNODE) return BADNODE;
  nodeidx_t id = next_id_++;
  nodes_[id];
  return id;
}

nodeidx_t NodeStore::find(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? BADNODE : it->second;
}

nodeidx_t NodeStore::find_or_create(std::string_view name) {
  if (name.empty()) return BADNODE;
  nodeidx_t id = find(name);
  if (id != BADNODE) return id;
  id = allocate();
  if (id != BADNODE) set_name(id, name);
  return id;
}

bool NodeStore::set_name(nodeidx_t node, std::string_view name) {
  if (node == BADNODE) return false;
  nodeidx_t other = name.empty() ? BADNODE : find(name);
  if (other != BADNODE && other != node) return false;
  Node& n = nodes_[node];
  if (!n.name.empty()) by_name_.erase(n.name);
  n.name = std::string(name);
  if (!n.name.empty()) by_name_[n.name] = node;
  drop_if_empty(node);
  return true;
}

const std::string* NodeStore::name(nodeidx_t node) const {
  const Node* n = this->node(node);
  return n && !n->name.empty() ? &n->name : nullptr;
}

void NodeStore::kill(nodeidx_t node) {
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return;
  if (!it->second.name.empty()) by_name_.erase(it->second.name);
  nodes_.erase(it);
}

bool NodeStore::set_value(nodeidx_t node, std::string_view bytes) {
  if (node == BADNODE) return false;
  nodes_[node].value = std::string(bytes);
  return true;
}

const std::string* NodeStore::value(nodeidx_t node) const {
  const Node* n = this->node(node);
  return n && n->value ? &*n->value : nullptr;
}

void NodeStore::delete_value(nodeidx_t node) {
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return;
  it->second.value.reset();
  drop_if_empty(node);
}

bool NodeStore::set(nodeidx_t node, uint32_t index, uint8_t tag, std::string_view bytes) {
  if (node == BADNODE) return false;
  nodes_[node].values[{tag, index}] = std::string(bytes);
  return true;
}

const std::string* NodeStore::get(nodeidx_t node, uint32_t index, uint8_t tag) const {
  const Node* n = this->node(node);
  if (!n) return nullptr;
  auto it = n->values.find({tag, index});
  return it == n->values.end() ? nullptr : &it->second;
}

bool NodeStore::erase(nodeidx_t node, uint32_t index, uint8_t tag) {
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return false;
  bool erased = it->second.values.erase({tag, index}) != 0;
  drop_if_empty(node);
  return erased;
}

void NodeStore::set_altval(nodeidx_t node, uint32_t index, uint8_t tag, uint32_t value) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  set(node, index, tag, std::string_view(bytes, 4));
}

uint32_t NodeStore::altval(nodeidx_t node, uint32_t index, uint8_t tag) const {
  const std::string* v = get(node, index, tag);
  if (!v) return 0;
  uint32_t out = 0;
  for (size_t i = 0; i < v->size() && i < 4; ++i) out |= uint32_t(uint8_t((*v)[i])) << (8 * i);
  return out;
}

uint32_t NodeStore::first_index(nodeidx_t node, uint8_t tag) const {
  const Node* n = this->node(node);
  if (!n) return BADADDR;
  auto it = n->values.lower_bound({tag, 0});
  return it != n->values.end() && it->first.first == tag ? it->first.second : BADADDR;
}

uint32_t NodeStore::next_index(nodeidx_t node, uint32_t index, uint8_t tag) const {
  const Node* n = this->node(node);
  if (!n) return BADADDR;
  auto it = n->values.upper_bound({tag, index});
  return it != n->values.end() && it->first.first == tag ? it->first.second : BADADDR;
}

const Node* NodeStore::node(nodeidx_t id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

void NodeStore::drop_if_empty(nodeidx_t id) {
  // Allocated nodes stay while they exist (a structure may have no values yet); address
  // nodes go when nothing is kept at them.
  if (id >= kFirstAllocatedNode) return;
  auto it = nodes_.find(id);
  if (it != nodes_.end() && it->second.empty()) nodes_.erase(it);
}

}  // namespace zelk
