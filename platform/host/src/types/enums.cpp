/*
 * Keeps the enumerations and their constants in memory and mirrors part of them in the database's
 * nodes: each enumeration and each constant has an allocated node, whose id identifies it here. An
 * enumeration's name lives only in its node, while constant names live only in this table. The
 * enumerations own their constants; two maps point at the same constants by name and by id, and a
 * separate list keeps the order of the enumerations, so adding, removing and resetting must change
 * these together. The C entries at the end translate null arguments and failed lookups into plain
 * return values.
 */
#include "types/enums.h"

#include <algorithm>

#include "core/guarded.h"
#include "database/database.h"
#include "format/json_writer.h"
#include "format/text_format.h"
#include "types/applied_types.h"
#include "zelk/host_records.h"

namespace zelk::types {

namespace {

constexpr uint32_t kAttrBitmask = 0x1;

// The top four bits of the flags hold the data type: HOST_FF_DATA | HOST_DT_DWORD << 28 gives 4. A
// byte is reported only when the class bits also say data; the wider types are taken without that
// check. 0 stands for an unknown width.
uint32_t width_of_flags(item_flags_t flags) {
  switch (flags >> 28) {
    case HOST_DT_BYTE: return (flags & HOST_FF_CLASS_MASK) == HOST_FF_DATA ? 1 : 0;
    case HOST_DT_WORD: return 2;
    case HOST_DT_DWORD: return 4;
    case HOST_DT_QWORD: return 8;
    default: return 0;
  }
}

// The code is the width's power of two plus 1, which leaves 0 free for an unknown width.
uint32_t width_code(uint32_t width) {
  switch (width) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    default: return 0;
  }
}

}  // namespace

EnumTable::EnumTable() : Area("enums", 61) {}

// Only this table's own records go; the nodes are not killed here. The two constant maps hold bare
// pointers into what enums_ owns, so they must be emptied along with it.
void EnumTable::reset() {
  enums_.clear();
  consts_by_name_.clear();
  consts_by_id_.clear();
  order_.clear();
}

type_id_t EnumTable::add(uint32_t index, std::string_view name, item_flags_t flags) {
  NodeStore& nodes = db().nodes();
  // Checked before allocating, so a refused name uses up no node. An empty name passes and makes
  // an anonymous enumeration.
  if (!name.empty() && (!is_valid_name(name) || nodes.find(name) != NO_NODE)) return NO_NODE;
  type_id_t id = nodes.allocate();
  if (id == NO_NODE) return NO_NODE;
  if (!name.empty()) nodes.set_name(id, name);
  // The width code sits in bits 3-5: dword flags give width 4, code 3, and 3 << 3 = 0x18.
  nodes.set_altval(id, kEnumAttributesIndex, 'A', width_code(width_of_flags(flags)) << 3);
  auto e = std::make_unique<Enumeration>();
  e->id = id;
  e->flags = flags;
  enums_[id] = std::move(e);
  // An index past the end appends: with three enumerations, index 1 inserts before the second,
  // while 3 or 0xFFFFFFFF puts the new one last.
  order_.insert(index < order_.size() ? order_.begin() + index : order_.end(), id);
  return id;
}

bool EnumTable::remove(type_id_t id) {
  auto it = enums_.find(id);
  if (it == enums_.end()) return false;
  // The map entries must go while the constants still exist: their names and ids are the keys, and
  // enums_.erase below frees them.
  for (auto& c : it->second->consts) {
    consts_by_name_.erase(c->name);
    consts_by_id_.erase(c->id);
    db().nodes().kill(c->id);
  }
  std::erase(order_, id);
  // A type applied to the enumeration's node is dropped with it, so that no record stays behind
  // for a dead id.
  applied_types().erase(id);
  db().nodes().kill(id);
  enums_.erase(it);
  return true;
}

// The enumeration is held through a unique_ptr, so the pointer stays good while others are added;
// it ends with remove or reset.
Enumeration* EnumTable::get(type_id_t id) {
  auto it = enums_.find(id);
  return it == enums_.end() ? nullptr : it->second.get();
}

const Enumeration* EnumTable::get(type_id_t id) const {
  auto it = enums_.find(id);
  return it == enums_.end() ? nullptr : it->second.get();
}

// Node names are shared with other kinds of node, so a match counts only if its id is also an
// enumeration in this table.
type_id_t EnumTable::by_name(std::string_view name) const {
  type_id_t id = db().nodes().find(name);
  return get(id) ? id : NO_NODE;
}

const std::string* EnumTable::name(type_id_t id) const {
  return get(id) ? db().nodes().name(id) : nullptr;
}

uint32_t EnumTable::width(const Enumeration& e) const { return width_of_flags(e.flags); }

// Refusals are tested in a fixed order: unknown enumeration, bad name, name already used in any
// enumeration, no node left (4, which has no name in AddConstResult). Nothing is changed before
// they have passed. Values are not compared, so several constants may share one.
int EnumTable::add_const(type_id_t id, std::string_view name, uint32_t value, uint32_t bmask) {
  Enumeration* e = get(id);
  if (!e) return kConstBadEnum;
  if (!is_valid_name(name)) return kConstBadName;
  if (consts_by_name_.count(std::string(name))) return kConstNameUsed;
  NodeStore& nodes = db().nodes();
  type_id_t cid = nodes.allocate();
  if (cid == NO_NODE) return 4;
  nodes.set_altval(cid, kConstOwnerIndex, 'A', id + 1);
  // A mask of all ones means an ordinary constant. Any other mask marks the whole enumeration, and
  // the old word is read back so the width code survives: 0x18 becomes 0x19.
  if (bmask != 0xFFFFFFFFu)
    nodes.set_altval(id, kEnumAttributesIndex, 'A',
                     nodes.altval(id, kEnumAttributesIndex, 'A') | kAttrBitmask);
  auto c = std::make_unique<EnumConst>();
  c->id = cid;
  c->owner = id;
  c->name = std::string(name);
  c->value = value;
  c->bmask = bmask;
  // The maps take the bare pointer before ownership moves into consts; moving the unique_ptr
  // leaves the constant at the same address.
  consts_by_name_[c->name] = c.get();
  consts_by_id_[cid] = c.get();
  e->consts.push_back(std::move(c));
  return kConstAdded;
}

const EnumConst* EnumTable::const_by_name(std::string_view name) const {
  auto it = consts_by_name_.find(std::string(name));
  return it == consts_by_name_.end() ? nullptr : it->second;
}

const EnumConst* EnumTable::const_by_id(type_id_t cid) const {
  auto it = consts_by_id_.find(cid);
  return it == consts_by_id_.end() ? nullptr : it->second;
}

void EnumTable::dump_text(std::ostream& out) const {
  for (type_id_t id : order_) {
    // Dereferenced without a check because add and remove keep order_ and enums_ holding the same
    // ids.
    const Enumeration& e = *get(id);
    const std::string* n = name(id);
    out << "  enum " << (n ? *n : "anonymous_" + hex0x(id)) << "  // id " << hex0x(id) << ", width "
        << width(e) << ", flags " << hex0x(e.flags) << ", attributes "
        << hex0x(db().nodes().altval(id, kEnumAttributesIndex, 'A'));
    if (!e.comments[0].empty()) out << ", comment \"" << e.comments[0] << '"';
    if (!e.comments[1].empty()) out << ", repeatable comment \"" << e.comments[1] << '"';
    out << "\n";
    for (const auto& c : e.consts) {
      // Values 0 to 9 print in decimal, 10 and above in hexadecimal.
      out << "    " << c->name << " = " << (c->value < 10 ? std::to_string(c->value) : hex0x(c->value));
      if (c->bmask != 0xFFFFFFFFu) out << "  // mask " << hex0x(c->bmask);
      out << "\n";
    }
  }
}

void EnumTable::dump_json(JsonWriter& j) const {
  j.begin_array();
  for (type_id_t id : order_) {
    const Enumeration& e = *get(id);
    const std::string* n = name(id);
    j.begin_object();
    // An anonymous enumeration passes a null name here, where the text dump builds one from the
    // id.
    j.field("id", id).key("name").value(n ? n->c_str() : nullptr);
    j.field("width", width(e)).field("flags", e.flags);
    j.field("attributes", db().nodes().altval(id, kEnumAttributesIndex, 'A'));
    j.field("comment", e.comments[0]).field("repeatable_comment", e.comments[1]);
    j.key("constants").begin_array();
    for (const auto& c : e.consts) {
      j.begin_object().field("id", c->id).field("name", c->name).field("value", c->value);
      if (c->bmask != 0xFFFFFFFFu) j.field("bit_mask", c->bmask);
      j.end_object();
    }
    j.end_array().end_object();
  }
  j.end_array();
}

EnumTable& enums() {
  static EnumTable table;
  return table;
}

namespace {
// Constructs the table during static initialisation, not at the first call to enums().
const bool g_enums_registered = (enums(), true);

// Any nonzero repeatable selects the second comment. An empty comment is answered with null, so
// callers cannot tell it from one never set.
const char* comment_of(const Enumeration* e, int repeatable) {
  if (!e) return nullptr;
  const std::string& c = e->comments[repeatable ? 1 : 0];
  return c.empty() ? nullptr : c.c_str();
}
}  // namespace

}  // namespace zelk::types

using namespace zelk::types;
using zelk::guarded;

extern "C" {

ZELK_HOST_API type_id_t host_enum_by_name(const char* name) {
  if (!name) return NO_NODE;
  return guarded(NO_NODE, [&] { return enums().by_name(name); });
}

// A null name is taken as empty and makes an anonymous enumeration, unlike the lookups by name,
// which answer NO_NODE.
ZELK_HOST_API type_id_t host_add_enum(uint32_t index, const char* name, item_flags_t flags) {
  return guarded(NO_NODE, [&] { return enums().add(index, name ? name : "", flags); });
}

ZELK_HOST_API bool host_delete_enum(type_id_t id) {
  return guarded(false, [&] { return enums().remove(id); });
}

ZELK_HOST_API const char* host_enum_name(type_id_t id) {
  const std::string* n = enums().name(id);
  return n ? n->c_str() : nullptr;
}

// A null text clears the comment.
ZELK_HOST_API bool host_set_enum_comment(type_id_t id, const char* text, int repeatable) {
  Enumeration* e = enums().get(id);
  if (!e) return false;
  return guarded(false, [&] {
    e->comments[repeatable ? 1 : 0] = text ? text : "";
    return true;
  });
}

ZELK_HOST_API const char* host_get_enum_comment(type_id_t id, int repeatable) {
  return comment_of(enums().get(id), repeatable);
}

ZELK_HOST_API uint32_t host_enum_count(void) { return enums().count(); }

ZELK_HOST_API type_id_t host_enum_by_index(uint32_t index) { return enums().by_index(index); }

ZELK_HOST_API item_flags_t host_get_enum_flags(type_id_t id) {
  const Enumeration* e = enums().get(id);
  return e ? e->flags : 0;
}

ZELK_HOST_API uint32_t host_enum_width(type_id_t id) {
  const Enumeration* e = enums().get(id);
  return e ? enums().width(*e) : 0;
}

// A null name is reported as kConstBadName even when the enumeration is unknown too. The failure
// answer 4 is the same number the table returns when no node can be allocated.
ZELK_HOST_API int add_const(type_id_t id, const char* name, uint32_t value, uint32_t bmask) {
  if (!name) return kConstBadName;
  return guarded(4, [&] { return enums().add_const(id, name, value, bmask); });
}

ZELK_HOST_API type_id_t host_enum_const_by_name(const char* name) {
  if (!name) return NO_NODE;
  return guarded(NO_NODE, [&] {
    const EnumConst* c = enums().const_by_name(name);
    return c ? c->id : NO_NODE;
  });
}

ZELK_HOST_API uint32_t host_enum_const_count(type_id_t id) {
  const Enumeration* e = enums().get(id);
  return e ? static_cast<uint32_t>(e->consts.size()) : 0;
}

// Indexes follow the order in which the constants were added; an unknown enumeration or an index
// past the end gives NO_NODE.
ZELK_HOST_API type_id_t host_enum_const_by_index(type_id_t id, uint32_t index) {
  const Enumeration* e = enums().get(id);
  return e && index < e->consts.size() ? e->consts[index]->id : NO_NODE;
}

ZELK_HOST_API const char* host_enum_const_name(type_id_t cid) {
  const EnumConst* c = enums().const_by_id(cid);
  return c ? c->name.c_str() : nullptr;
}

// 0 is also a legitimate value; host_enum_const_enum tells the cases apart, as it returns NO_NODE
// for an unknown constant.
ZELK_HOST_API uint32_t host_enum_const_value(type_id_t cid) {
  const EnumConst* c = enums().const_by_id(cid);
  return c ? c->value : 0;
}

// Returns the plain id kept in the record, not the node's stored value, which is one higher.
ZELK_HOST_API type_id_t host_enum_const_enum(type_id_t cid) {
  const EnumConst* c = enums().const_by_id(cid);
  return c ? c->owner : NO_NODE;
}

}
