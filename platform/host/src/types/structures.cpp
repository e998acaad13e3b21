/*
 * Keeps structures, unions and frames in slots linked by index: an id leads to a Structure slot,
 * whose member list leads to Member slots, while names, comments, type strings and operand info
 * are ids into one shared text pool. Adding a member checks width, nesting, place and name before
 * it allocates a node and a slot, so a refusal leaves the member list as it was. The list stays
 * sorted by start offset, which the binary searches rely on. Adding, deleting and moving members
 * end in renumber, which restores union ordinals and the member count.
 */
#include "types/structures.h"

#include <algorithm>
#include <cstring>

#include "database/database.h"
#include "types/applied_types.h"
#include "types/enums.h"
#include "types/type_size.h"
#include "types/type_string.h"

namespace zelk::types {

namespace {

// A structure holding itself, directly or through members, has no size; nesting deeper
// than this is refused as well.
constexpr int kMaxNesting = 64;

// Longer structures get an index of their member names; shorter ones are searched.
constexpr size_t kSearchedMembers = 32;

bool is_struct_width(item_flags_t flags) { return (flags >> 28) == HOST_DT_STRUCT; }
bool is_enum_repr(item_flags_t flags) { return ((flags >> 20) & 0xF) == HOST_REPR_ENUM; }

// Where members of a structure may end at most. A frame (a structure that is not listed)
// keeps its offsets below 2 GiB: one past that would be a place below the frame's start,
// wrapped, and give the frame a negative size.
uint64_t member_offset_limit(const Structure& s) { return s.listed ? 0xFFFFFFFFu : 0x7FFFFFFFu; }

}  // namespace

uint32_t Member::size() const {
  // A union member's start_offset is an ordinal and must stay out of the sum: the third member, 4
  // bytes long, has start 2 and end 4, and a subtraction would make it 2 bytes.
  return rec.props & HOST_STRUCT_UNION ? rec.end_offset : rec.end_offset - rec.start_offset;
}

type_id_t Member::owner() const {
  type_id_t id;
  static_assert(sizeof rec.reserved == sizeof id);
  std::memcpy(&id, rec.reserved, sizeof id);
  return id;
}

void Member::set_owner(type_id_t id) { std::memcpy(rec.reserved, &id, sizeof id); }

std::optional<uint32_t> element_size(item_flags_t flags, const host_operand_info_t* opinfo) {
  switch (flags >> 28) {
    case HOST_DT_BYTE: return 1;
    case HOST_DT_WORD: return 2;
    case HOST_DT_DWORD: return 4;
    case HOST_DT_QWORD: return 8;
    case HOST_DT_TBYTE: return db().processor().tbyte_size;
    case HOST_DT_STRING: return 0;
    case HOST_DT_STRUCT: {
      // Without operand info or a living structure behind it the answer is nullopt, not 0: 0
      // stands for an empty structure, which add_member accepts.
      if (!opinfo) return std::nullopt;
      const Structure* s = structs().get(opinfo->tid);
      if (!s) return std::nullopt;
      return static_cast<uint32_t>(std::min<uint64_t>(structs().size(*s), 0xFFFFFFFFu));
    }
    case HOST_DT_OWORD: return 16;
    case HOST_DT_FLOAT: return 4;
    case HOST_DT_DOUBLE: return 8;
    default: return std::nullopt;
  }
}

// Entry 0 of the pool and of the typings is taken at once, so that a zeroed Member is anonymous
// and has neither type nor operand info.
StructTable::StructTable() : Area("structures", 60) {
  pool_.intern("");
  typings_.emplace_back();
}

void StructTable::reset() {
  structs_.clear();
  typings_.assign(1, {});
  typing_ids_.clear();
  by_name_.clear();
  order_.clear();
  comments_.clear();
  members_.clear();
  structures_.clear();
  pool_.clear();
  // The empty text has to be the first one interned after the clear, or id 0 would name some other
  // text.
  pool_.intern("");
}

std::optional<host_operand_info_t> StructTable::member_opinfo(const Member& m) const {
  const uint32_t opinfo = typing(m).opinfo;
  if (!opinfo) return std::nullopt;
  host_operand_info_t out;
  // The pool holds the raw bytes of the operand info as add_member interned them. Ids are stored
  // plus 1, so an opinfo of 5 reads text 4.
  std::memcpy(&out, pool_.text(opinfo - 1).data(), sizeof out);
  return out;
}

uint32_t StructTable::typing_id(MemberTyping t) {
  if (!t.type && !t.opinfo) return 0;
  // The two ids make one 64-bit key: type 3 with opinfo 7 is 0x0000000300000007. A new pair's id
  // is the size of typings_ before the push, which is the position it then gets.
  auto [it, added] = typing_ids_.try_emplace(uint64_t(t.type) << 32 | t.opinfo, static_cast<uint32_t>(typings_.size()));
  if (added) typings_.push_back(t);
  return it->second;
}

uint32_t StructTable::comment_id(type_id_t node, int repeatable) const {
  auto it = comments_.find(node);
  return it == comments_.end() ? 0 : it->second[repeatable ? 1 : 0];
}

const char* StructTable::comment(type_id_t node, int repeatable) const {
  const uint32_t id = comment_id(node, repeatable);
  return id ? pool_.c_str(id) : nullptr;
}

void StructTable::set_comment(type_id_t node, int repeatable, std::string_view text) {
  const uint32_t id = pool_.intern(text);
  // Id 0 is the empty text, so it clears this kind of comment. The node's entry goes once both
  // kinds are 0, and clearing a comment that was never set creates no entry.
  if (id) {
    comments_[node][repeatable ? 1 : 0] = id;
  } else if (auto it = comments_.find(node); it != comments_.end()) {
    it->second[repeatable ? 1 : 0] = 0;
    if (it->second == std::array<uint32_t, 2>{}) comments_.erase(it);
  }
}

type_id_t StructTable::add(uint32_t index, std::string_view name, bool is_union, bool listed) {
  NodeStore& nodes = db().nodes();
  // A name must be free among all nodes, not just among structures, since the node carries it.
  // Anonymous structures skip both checks.
  if (!name.empty() && (!is_valid_name(name) || nodes.find(name) != NO_NODE)) return NO_NODE;
  type_id_t id = nodes.allocate();
  if (id == NO_NODE) return NO_NODE;
  if (!name.empty()) nodes.set_name(id, name);
  Structure* s = structures_.allocate();
  s->rec.id = id;
  s->rec.props = is_union ? HOST_STRUCT_UNION : 0;
  s->listed = listed;
  s->union_kind = is_union;
  structs_.set(id, structures_.index_of(s));
  if (listed) order_.insert(index < order_.size() ? order_.begin() + index : order_.end(), id);
  return id;
}

// Releases the members' comments, nodes and slots before the structure's own slot, which holds the
// list being walked. The name index is dropped whole, so members need no unindexing one by one.
// Operand info elsewhere that names this id is left alone; contains and element_size cope with an
// id that has no structure.
bool StructTable::remove(type_id_t id) {
  Structure* s = get(id);
  if (!s) return false;
  for (uint32_t i : s->members) {
    Member& m = member(i);
    comments_.erase(m.rec.id);
    db().nodes().kill(m.rec.id);
    members_.release(&m);
  }
  by_name_.erase(id);
  comments_.erase(id);
  std::erase(order_, id);
  applied_types().erase(id);
  db().nodes().kill(id);
  structs_.erase(id);
  structures_.release(s);
  return true;
}

Structure* StructTable::get(type_id_t id) {
  const uint32_t* at = structs_.find(id);
  return at ? &structures_.at(*at) : nullptr;
}

const Structure* StructTable::get(type_id_t id) const {
  const uint32_t* at = structs_.find(id);
  return at ? &structures_.at(*at) : nullptr;
}

Structure* StructTable::of(const host_struct_record_t* rec) { return structures_.find(rec); }

Member* StructTable::member_of(const host_member_record_t* rec, Structure** owner) {
  Member* m = members_.find(rec);
  if (m && owner) *owner = get(m->owner());
  return m;
}

type_id_t StructTable::by_name(std::string_view name) const {
  type_id_t id = db().nodes().find(name);
  // The name may belong to a node of another kind; only ids with a structure slot count.
  return get(id) ? id : NO_NODE;
}

const std::string* StructTable::name(type_id_t id) const {
  return get(id) ? db().nodes().name(id) : nullptr;
}

uint64_t StructTable::size(const Structure& s) const {
  uint64_t out = 0;
  // The largest end serves both kinds, since a union member's end_offset is its size. Without
  // members the result is 0.
  for (uint32_t i : s.members) out = std::max<uint64_t>(out, member(i).rec.end_offset);
  return out;
}

// Whether outer is inner or holds it at some depth. Before a member of type A goes into B,
// add_member asks contains(A, B): if A already holds B, the answer is true and the member is
// refused. Running too deep also answers true, so that it refuses as well.
bool StructTable::contains(type_id_t outer, type_id_t inner, int depth) const {
  if (outer == inner) return true;
  if (depth > kMaxNesting) return true;
  const Structure* s = get(outer);
  if (!s) return false;
  for (uint32_t i : s->members) {
    const Member& m = member(i);
    if (is_struct_width(m.rec.flag) && typing(m).opinfo && contains(member_opinfo(m)->tid, inner, depth + 1))
      return true;
  }
  return false;
}

// Needed after each change to the member list. Deleting ordinal 1 of a union's 0, 1, 2 leaves 0
// and 2, which become 0 and 1 here.
void StructTable::renumber(Structure& s) {
  if (s.is_union())
    for (uint32_t i = 0; i < s.members.size(); ++i) member(s.members[i]).rec.start_offset = i;
  s.rec.member_count = static_cast<uint32_t>(s.members.size());
}

void StructTable::forget_member(Structure& s, Member& m) {
  unindex_name(s, m);
  comments_.erase(m.rec.id);
  db().nodes().kill(m.rec.id);
  members_.release(&m);
}

// Compares pool ids, not texts. The first search by name in a structure of more than 32 members
// builds its index, which is then kept up even if the structure shrinks. Name 0 is never indexed,
// as many members may be anonymous, so it takes the linear search and gives the first of them.
Member* StructTable::find_named(Structure& s, uint32_t name) {
  if (name && !s.name_index && s.members.size() > kSearchedMembers) {
    by_name_.try_emplace(s.id());
    s.name_index = true;
    for (uint32_t i : s.members) index_name(s, i);
  }
  if (name && s.name_index) {
    const auto& index = by_name_.at(s.id());
    auto it = index.find(name);
    return it == index.end() ? nullptr : &member(it->second);
  }
  for (uint32_t i : s.members)
    if (member(i).name == name) return &member(i);
  return nullptr;
}

void StructTable::index_name(Structure& s, uint32_t i) {
  const uint32_t name = member(i).name;
  if (name && s.name_index) by_name_.at(s.id())[name] = i;
}

// The name is the key, so this has to run while m still bears the old one.
void StructTable::unindex_name(Structure& s, const Member& m) {
  if (m.name && s.name_index) by_name_.at(s.id()).erase(m.name);
}

int StructTable::add_member(Structure& s, std::string_view name, address_t offset, item_flags_t flags,
                            const host_operand_info_t* opinfo, address_size_t size) {
  // Size 0 only for an array of unknown length that ends a structure (a C flexible array
  // member): it takes no room, so the structure keeps the program's size.
  if (size == 0 && (s.is_union() || (offset != NO_ADDRESS && offset < this->size(s)))) return kMemberBadSize;
  if ((flags & HOST_FF_CLASS_MASK) != HOST_FF_DATA) return kMemberOther;
  // With an element of 2 bytes, size 6 is an array of three and size 5 is refused. An element size
  // of 0 sets no such condition.
  auto elem = element_size(flags, opinfo);
  if (!elem) return is_struct_width(flags) ? kMemberBadOpinfo : kMemberOther;
  // A structure's size here is the end of its last member: the trailing padding the program
  // has is unknown to the host, so a structure-typed member may be larger than whole ones.
  if (size != 0 && (is_struct_width(flags) ? size < *elem : *elem && size % *elem)) return kMemberBadSize;
  // opinfo is not null here: element_size has already answered nullopt for a structure without it.
  if (is_struct_width(flags) && contains(opinfo->tid, s.id())) return kMemberBadOpinfo;
  if (is_enum_repr(flags) && (!opinfo || !enums().get(opinfo->ec.tid))) return kMemberBadOpinfo;

  bool in_union = s.is_union();
  uint32_t start = 0;
  auto pos = s.members.end();
  if (!in_union) {
    uint64_t at = offset == NO_ADDRESS ? this->size(s) : offset;
    if (at + size > member_offset_limit(s)) return kMemberBadOffset;
    start = static_cast<uint32_t>(at);
    // The list is sorted and free of overlaps, so checking the neighbours on both sides of pos is
    // enough. With members at 0..4 and 8..12, a new one at 4 fits with size 4 but not with size 8.
    pos = std::lower_bound(s.members.begin(), s.members.end(), start,
                           [this](uint32_t i, uint32_t off) { return member(i).rec.start_offset < off; });
    // A trailing array of unknown length takes no room: what follows it may start there.
    while (pos != s.members.end() && member(*pos).rec.start_offset == start && member(*pos).rec.end_offset == start) ++pos;
    if (pos != s.members.end() && member(*pos).rec.start_offset < start + size) return kMemberBadOffset;
    if (pos != s.members.begin() && member(*std::prev(pos)).rec.end_offset > start) return kMemberBadOffset;
  }
  uint32_t name_id = 0;
  if (!name.empty()) {
    if (!is_valid_name(name)) return kMemberBadName;
    name_id = pool_.intern(name);
    if (find_named(s, name_id)) return kMemberBadName;
  }

  // The last step that can refuse; the slot is taken after it, so no half-made member has to be
  // undone.
  type_id_t id = db().nodes().allocate();
  if (id == NO_NODE) return kMemberOther;
  const uint32_t index = members_.allocate_index();
  Member* m = &member(index);
  m->rec.id = id;
  m->rec.start_offset = in_union ? static_cast<uint32_t>(s.members.size()) : start;
  m->rec.end_offset = in_union ? size : start + size;
  m->rec.flag = flags;
  m->rec.props = in_union ? HOST_STRUCT_UNION : 0;
  m->set_owner(s.id());
  m->name = name_id;
  if (opinfo) m->typing = typing_id({0, pool_.intern({reinterpret_cast<const char*>(opinfo->raw), sizeof *opinfo}) + 1});
  index_name(s, index);
  // pos was found before the checks on the name and stays valid, since nothing in between alters
  // the list.
  s.members.insert(pos, index);
  renumber(s);
  return kMemberAdded;
}

// In a union the first member longer than offset answers: with sizes 2, 4 and 8, offset 3 gives
// the second. In a structure only the last member starting at or before offset can cover it, and a
// gap gives nullptr.
Member* StructTable::member_at(Structure& s, uint32_t offset) {
  if (s.is_union()) {
    for (uint32_t i : s.members)
      if (offset < member(i).rec.end_offset) return &member(i);
    return nullptr;
  }
  auto pos = std::upper_bound(s.members.begin(), s.members.end(), offset,
                              [this](uint32_t off, uint32_t i) { return off < member(i).rec.start_offset; });
  if (pos == s.members.begin()) return nullptr;
  Member* m = &member(*std::prev(pos));
  // A trailing array of unknown length covers nothing but is found at its own offset.
  if (m->rec.start_offset == m->rec.end_offset) return offset == m->rec.start_offset ? m : nullptr;
  return offset < m->rec.end_offset ? m : nullptr;
}

Member* StructTable::member_by_name(Structure& s, std::string_view name) {
  if (name.empty()) return find_named(s, 0);
  // Members bear valid names only; looking up others need not keep their text.
  if (!is_valid_name(name)) return nullptr;
  return find_named(s, pool_.intern(name));
}

Member* StructTable::member_by_index(Structure& s, uint32_t index) {
  return index < s.members.size() ? &member(s.members[index]) : nullptr;
}

bool StructTable::rename_member(Structure& s, uint32_t offset, std::string_view name) {
  Member* m = member_at(s, offset);
  if (!m) return false;
  // Settled before the search for duplicates, which would find the member itself and refuse.
  if (pool_.text(m->name) == name) return true;
  uint32_t name_id = 0;
  if (!name.empty()) {
    if (!is_valid_name(name)) return false;
    name_id = pool_.intern(name);
    if (find_named(s, name_id)) return false;
  }
  unindex_name(s, *m);
  m->name = name_id;
  if (s.name_index) index_name(s, members_.index_of(m));
  return true;
}

int StructTable::delete_members(Structure& s, uint32_t start, uint32_t end) {
  int gone = 0;
  // The test reads ordinals as they were before the call, because renumber waits until the pass is
  // over. forget_member may release the slot at once, as erase_if does not look at a removed index
  // again.
  s.members.erase_if([&](uint32_t i) {
    Member& m = member(i);
    if (m.rec.start_offset < start || m.rec.start_offset >= end) return false;
    forget_member(s, m);
    ++gone;
    return true;
  });
  renumber(s);
  return gone;
}

int StructTable::move_members(Structure& s, uint64_t boundary, int64_t below, int64_t above) {
  if (s.is_union() || (below == 0 && above == 0)) return 0;
  const uint64_t limit = member_offset_limit(s);
  std::vector<std::pair<int64_t, Member*>> moved;
  moved.reserve(s.members.size());
  for (uint32_t i : s.members) {
    Member* m = &member(i);
    int64_t start = int64_t(m->rec.start_offset) + (m->rec.start_offset < boundary ? below : above);
    moved.emplace_back(start, m);
  }
  s.members.clear();
  // Being stable, the sort keeps the old order among equal starts, so the member that came first
  // wins. Moving by -4 from boundary 8 brings a member at 8..12 to 4, where one at 4..8 is kept
  // and the moved one is deleted.
  std::stable_sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  int gone = 0;
  uint64_t kept_end = 0;
  for (auto& [start, m] : moved) {
    const uint64_t size = m->rec.end_offset - m->rec.start_offset;
    // The test for a negative start comes first, as the casts after it would turn one into a huge
    // offset.
    if (start < 0 || uint64_t(start) + size > limit || uint64_t(start) < kept_end) {
      forget_member(s, *m);
      ++gone;
      continue;
    }
    m->rec.start_offset = static_cast<uint32_t>(start);
    m->rec.end_offset = static_cast<uint32_t>(uint64_t(start) + size);
    kept_end = m->rec.end_offset;
    s.members.push_back(members_.index_of(m));
  }
  renumber(s);
  return gone;
}

bool StructTable::set_member_type(Structure& s, Member& m, std::span<const uint8_t> type) {
  auto t = parse_type(type);
  // A type of unknown size passes whatever the member's size. A 12-byte structure fits a 16-byte
  // member but not the reverse, while other types must match exactly.
  if (!t || !is_data_type(*t)) return false;
  // Structures may lack their trailing padding here (see add_member).
  if (auto size = type_size(*t); size && (ends_in_structure(*t) ? *size > m.size() : *size != m.size()))
    return false;
  // Pairs are shared between members, so the member gets the id of another pair, with its operand
  // info carried over, instead of a change to the pair in place.
  m.typing = typing_id({pool_.intern({reinterpret_cast<const char*>(type.data()), type.size()}) + 1, typing(m).opinfo});
  return true;
}

void StructTable::save(Structure& s) {
  // Callers write to the record directly, so the union bit is restored from union_kind and the
  // count from the list; other property bits stay as the caller set them.
  s.rec.props = (s.rec.props & ~HOST_STRUCT_UNION) | (s.union_kind ? HOST_STRUCT_UNION : 0);
  renumber(s);
}

StructTable& structs() {
  // Built on first use, so other static initializers may call this whatever order they run in.
  static StructTable table;
  return table;
}

namespace {
// Registered with the dump from the start, not only once something asks for the table.
const bool g_structures_registered = (structs(), true);
}  // namespace

}  // namespace zelk::types
