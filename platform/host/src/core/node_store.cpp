/*
 * Keeps nodes in two layers: a 32-bit slot per node, and a Node in data_ once something is written
 * to it. slot_of() finds the slot, by offset in allocated_ for ids handed out and in others_ for
 * the rest. Reads by id get null or zero for what is missing, while writes go through writable(),
 * which makes the node and its data as needed. by_name_ mirrors the names inside the Nodes, so
 * renaming and killing must update both.
 */
#include "core/node_store.h"

#include <cstring>

namespace zelk {

const Node& NodeStore::data_of(uint32_t slot) const {
  // One shared empty Node stands in for nodes without data, so readers need no special case.
  static const Node nothing;
  return slot == kNoData ? nothing : data_[slot];
}

// The pointer leads into allocated_ or a page of others_, so it holds only until a node is added
// or removed there.
uint32_t* NodeStore::slot_of(node_id_t id, bool create) {
  if (id >= kFirstAllocatedNode && id < next_id_) {
    uint32_t& slot = allocated_[id - kFirstAllocatedNode];
    if (slot != kGone) return &slot;
    if (!create) return nullptr;
    ++live_allocated_;
    // A write to a killed id brings the node back, empty, and it counts as live again.
    return &(slot = kNoData);
  }
  if (Other* o = others_.get(id)) return &o->data;
  return create ? &others_.insert(Other{id, kNoData}).first->data : nullptr;
}

const uint32_t* NodeStore::slot_of(node_id_t id) const { return const_cast<NodeStore*>(this)->slot_of(id, false); }

Node& NodeStore::writable(node_id_t id) {
  uint32_t& slot = *slot_of(id, true);
  if (slot == kNoData) {
    if (free_data_.empty()) {
      slot = static_cast<uint32_t>(data_.size());
      data_.emplace_back();
    } else {
      // free_data() reset this Node when it released it, so nothing of the previous owner shows.
      slot = free_data_.back();
      free_data_.pop_back();
    }
  }
  return data_[slot];
}

void NodeStore::free_data(uint32_t& slot) {
  if (slot == kNoData) return;
  data_[slot] = Node();
  free_data_.push_back(slot);
  slot = kNoData;
}

void NodeStore::clear() {
  allocated_.clear();
  allocated_.shrink_to_fit();
  live_allocated_ = 0;
  others_.clear();
  data_.clear();
  free_data_.clear();
  by_name_.clear();
  next_id_ = kFirstAllocatedNode;
}

node_id_t NodeStore::allocate() {
  // The last id (NO_NODE) is never handed out; a database with 16 million allocated nodes
  // is far beyond what this host is for.
  if (next_id_ == NO_NODE) return NO_NODE;
  node_id_t id = next_id_++;
  // A node already made at that id (by a write before it was handed out) keeps its data.
  uint32_t slot = kNoData;
  // The slot number is copied before the erase, which invalidates o; the Node itself stays where
  // it is in data_.
  if (Other* o = others_.get(id)) {
    slot = o->data;
    others_.erase(id);
  }
  // Keeps allocated_ exactly next_id_ - kFirstAllocatedNode long, which slot_of() relies on: id
  // 0xFF000002 is element 2.
  allocated_.push_back(slot);
  ++live_allocated_;
  return id;
}

node_id_t NodeStore::find(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? NO_NODE : it->second;
}

node_id_t NodeStore::find_or_create(std::string_view name) {
  if (name.empty()) return NO_NODE;
  node_id_t id = find(name);
  if (id != NO_NODE) return id;
  id = allocate();
  if (id != NO_NODE) set_name(id, name);
  return id;
}

bool NodeStore::set_name(node_id_t node, std::string_view name) {
  if (node == NO_NODE) return false;
  node_id_t other = name.empty() ? NO_NODE : find(name);
  // A node may be given its own name again; the entry is then erased and put back below.
  if (other != NO_NODE && other != node) return false;
  Node& n = writable(node);
  if (!n.name.empty()) by_name_.erase(n.name);
  n.name = std::string(name);
  if (!n.name.empty()) by_name_[n.name] = node;
  // Clearing the name of an address node that holds nothing else, or that writable() just made,
  // leaves no node behind.
  drop_if_empty(node);
  return true;
}

const std::string* NodeStore::name(node_id_t node) const {
  const Node* n = this->node(node);
  return n && !n->name.empty() ? &n->name : nullptr;
}

void NodeStore::kill(node_id_t node) {
  uint32_t* slot = slot_of(node, false);
  if (!slot) return;
  // The name has to leave the index while the Node still holds it; free_data() wipes it.
  if (*slot != kNoData && !data_[*slot].name.empty()) by_name_.erase(data_[*slot].name);
  free_data(*slot);
  // An allocated id keeps its place, marked kGone, because later ids are found by their offset;
  // other nodes lose their record.
  if (node >= kFirstAllocatedNode && node < next_id_) {
    *slot = kGone;
    --live_allocated_;
  } else {
    others_.erase(node);
  }
}

bool NodeStore::set_value(node_id_t node, std::string_view bytes) {
  if (node == NO_NODE) return false;
  // An empty value still counts as present, so it keeps an address node alive until
  // delete_value().
  writable(node).value = std::string(bytes);
  return true;
}

const std::string* NodeStore::value(node_id_t node) const {
  const Node* n = this->node(node);
  return n && n->value ? &*n->value : nullptr;
}

void NodeStore::delete_value(node_id_t node) {
  const uint32_t* slot = slot_of(node);
  if (!slot || *slot == kNoData) return;
  data_[*slot].value.reset();
  drop_if_empty(node);
}

bool NodeStore::set(node_id_t node, uint32_t index, uint8_t tag, std::string_view bytes) {
  if (node == NO_NODE) return false;
  writable(node).values[{tag, index}] = std::string(bytes);
  return true;
}

const std::string* NodeStore::get(node_id_t node, uint32_t index, uint8_t tag) const {
  const Node* n = this->node(node);
  if (!n) return nullptr;
  auto it = n->values.find({tag, index});
  return it == n->values.end() ? nullptr : &it->second;
}

bool NodeStore::erase(node_id_t node, uint32_t index, uint8_t tag) {
  const uint32_t* slot = slot_of(node);
  if (!slot) return false;
  bool erased = *slot != kNoData && data_[*slot].values.erase({tag, index}) != 0;
  // This may remove the node's record, so slot must not be used afterwards.
  drop_if_empty(node);
  return erased;
}

void NodeStore::set_altval(node_id_t node, uint32_t index, uint8_t tag, uint32_t value) {
  char bytes[4];
  // Lowest byte first on any machine: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  set(node, index, tag, std::string_view(bytes, 4));
}

uint32_t NodeStore::altval(node_id_t node, uint32_t index, uint8_t tag) const {
  const std::string* v = get(node, index, tag);
  if (!v) return 0;
  uint32_t out = 0;
  // The cast to uint8_t stops bytes from 0x80 up being sign-extended; bytes after the fourth are
  // ignored. The two bytes 34 12 read as 0x1234.
  for (size_t i = 0; i < v->size() && i < 4; ++i) out |= uint32_t(uint8_t((*v)[i])) << (8 * i);
  return out;
}

uint32_t NodeStore::first_index(node_id_t node, uint8_t tag) const {
  const Node* n = this->node(node);
  if (!n) return NO_ADDRESS;
  // Keys sort by tag, then index, so this lands on the tag's lowest index or, if it has none, on a
  // later tag or the end.
  auto it = n->values.lower_bound({tag, 0});
  return it != n->values.end() && it->first.first == tag ? it->first.second : NO_ADDRESS;
}

uint32_t NodeStore::next_index(node_id_t node, uint32_t index, uint8_t tag) const {
  const Node* n = this->node(node);
  if (!n) return NO_ADDRESS;
  // The index itself need not exist, so a walk can go on after erasing the entry it stands on.
  auto it = n->values.upper_bound({tag, index});
  return it != n->values.end() && it->first.first == tag ? it->first.second : NO_ADDRESS;
}

const Node* NodeStore::node(node_id_t id) const {
  const uint32_t* slot = slot_of(id);
  return slot ? &data_of(*slot) : nullptr;
}

void NodeStore::drop_if_empty(node_id_t id) {
  // Allocated nodes stay while they exist (a structure may have no values yet); address
  // nodes go when nothing is kept at them.
  if (id >= kFirstAllocatedNode) return;
  Other* o = others_.get(id);
  if (!o || !data_of(o->data).empty()) return;
  // The slot lives inside the record, so its data is released before the record is erased.
  free_data(o->data);
  others_.erase(id);
}

}  // namespace zelk
