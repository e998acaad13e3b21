// Structures, unions and function frames, with their members.
//
// A structure is an allocated node named after it (anonymous: unnamed), so
// host_node_by_name finds a structure by its name; each member is an allocated node too
// (its id is the member record's id), under which plug-ins keep the member's field names
// (index 0x3001, tag 'S'). Records handed out stay where they are until the structure or
// member is deleted.
//
// In a structure, members lie at offsets and do not overlap; in a union every member
// starts at 0, start_offset is its ordinal, end_offset its size, and new members always go at the end.
// A structure that is not listed (a function's frame) is left out of the list of
// structures and of its dump section; its owner shows it (dump_structure).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/area.h"
#include "core/slot_pool.h"
#include "core/string_pool.h"
#include "types/member_list.h"
#include "types/node_index.h"
#include "zelk/host_records.h"

namespace zelk::types {

// Results of add_member (and host_add_struct_member).
enum AddMemberResult : int {
  kMemberAdded = 0,
  kMemberBadName = -1,     // taken in this structure, or not acceptable
  kMemberBadOffset = -2,   // overlaps a member, or runs past the address space (a frame: past 2 GiB)
  kMemberBadSize = -3,     // 0, not a whole number of elements, smaller than its structure
  kMemberBadStruct = -4,   // not a structure record of the host
  kMemberBadOpinfo = -5,   // structure or enum representation without a valid id
  kMemberOther = -6,       // flags that are no data flags, or a width the host has not
};

// Texts (name, type string, operand info, comments) are ids in the table's pool: they
// repeat across frames and structures, and a string each would cost more than the record.
// Comments are the table's, by node id: few members have one. The structure holding a member
// is kept in its record's reserved bytes, which are the host's, and its type and operand info
// are one id for the pair, which repeats across frames (hundreds of thousands of frame
// members: every field counts).
struct Member {
  host_member_record_t rec{};
  uint32_t name = 0;    // 0: anonymous
  uint32_t typing = 0;  // the table's MemberTyping id (0: neither type nor operand info)

  uint32_t size() const;
  type_id_t owner() const;
  void set_owner(type_id_t id);
};
static_assert(sizeof(Member) == 32, "a field added padding");

// A member's type string, set by set_member_type, and operand info (17 bytes): pool ids + 1,
// 0 for none.
struct MemberTyping {
  uint32_t type = 0;
  uint32_t opinfo = 0;
};

struct Structure {
  host_struct_record_t rec{};
  bool listed = true;
  bool union_kind = false;  // the host's own record of the kind (the props bit may be scribbled on)
  bool name_index = false;  // the table keeps an index of its members' names
  MemberList members;  // by offset (a union: by ordinal)

  type_id_t id() const { return rec.id; }
  bool is_union() const { return union_kind; }
};

class ZELK_HOST_API StructTable final : public Area {
 public:
  StructTable();
  void reset() override;
  void dump_text(std::ostream& out) const override;
  void dump_json(JsonWriter& json) const override;
  bool dump_empty() const override { return order_.empty(); }

  // index: position in the list (NO_ADDRESS: the end). name empty: anonymous. NO_NODE when
  // the name is not acceptable or another node bears it.
  type_id_t add(uint32_t index, std::string_view name, bool is_union, bool listed = true);
  bool remove(type_id_t id);
  Structure* get(type_id_t id);
  const Structure* get(type_id_t id) const;
  // The structure behind a record the host handed out; nullptr for anything else.
  Structure* of(const host_struct_record_t* rec);
  // The member behind a record, and the structure that holds it.
  Member* member_of(const host_member_record_t* rec, Structure** owner = nullptr);
  type_id_t by_name(std::string_view name) const;
  const std::string* name(type_id_t id) const;

  uint32_t count() const { return static_cast<uint32_t>(order_.size()); }
  type_id_t by_index(uint32_t index) const { return index < order_.size() ? order_[index] : NO_NODE; }

  // Size in bytes: the end of the last member (a union: its largest member).
  uint64_t size(const Structure& s) const;
  // name nullopt or empty: anonymous. See AddMemberResult.
  int add_member(Structure& s, std::string_view name, address_t offset, item_flags_t flags,
                 const host_operand_info_t* opinfo, address_size_t size);
  Member* member_at(Structure& s, uint32_t offset);
  // name empty: the first anonymous member.
  Member* member_by_name(Structure& s, std::string_view name);
  Member* member_by_index(Structure& s, uint32_t index);
  // Gives the member covering offset the name (empty: no name); true when it bears it now.
  bool rename_member(Structure& s, uint32_t offset, std::string_view name);
  // Deletes the members starting in [start, end) (a union: those with ordinals there);
  // returns how many went.
  int delete_members(Structure& s, uint32_t start, uint32_t end);
  // Moves the members starting below `boundary` by `below` bytes and the others by `above`
  // (a structure, not a union). A member that would start below 0, end past what add_member
  // accepts, or overlap one kept before it (in the new order) is deleted; returns how many
  // went.
  int move_members(Structure& s, uint64_t boundary, int64_t below, int64_t above);
  // Sets a member's type; false when the string is malformed, is no data type (void, a
  // function) or has a known size other than the member's (for structures: above it).
  bool set_member_type(Structure& s, Member& m, std::span<const uint8_t> type);
  // Commits the property word the caller changed; the union bit stays the host's.
  void save(Structure& s);

  // One structure as the dump shows it (also for frames): the title line at indent, the
  // members below it indented two more; offsets printed with `bias` subtracted (a frame's
  // offsets relative to its base).
  void dump_structure(std::ostream& out, const Structure& s, std::string_view title,
                      int64_t bias = 0, std::string_view indent = "  ") const;
  void dump_structure_json(JsonWriter& json, const Structure& s, int64_t bias = 0) const;
  // The members of a structure by position.
  Member& member(uint32_t index) { return members_.at(index); }
  const Member& member(uint32_t index) const { return members_.at(index); }
  // One line of C for a member: its type (or what its flags say) and name.
  std::string member_declaration(const Member& m) const;

  // The texts of a member and a structure; they stay in place until reset().
  const char* member_name(const Member& m) const { return pool_.c_str(m.name); }
  const char* member_type(const Member& m) const {
    const uint32_t type = typing(m).type;
    return type ? pool_.c_str(type - 1) : nullptr;
  }
  std::optional<host_operand_info_t> member_opinfo(const Member& m) const;
  // The comment of a structure or member (by its node id); nullptr when there is none.
  const char* comment(type_id_t node, int repeatable) const;
  // An empty text removes the comment.
  void set_comment(type_id_t node, int repeatable, std::string_view text);

 private:
  bool contains(type_id_t outer, type_id_t inner, int depth = 0) const;
  void renumber(Structure& s);
  void forget_member(Structure& s, Member& m);
  Member* find_named(Structure& s, uint32_t name);
  void index_name(Structure& s, uint32_t member);
  const MemberTyping& typing(const Member& m) const { return typings_[m.typing]; }
  // The id of the pair, made when it is new.
  uint32_t typing_id(MemberTyping t);
  void unindex_name(Structure& s, const Member& m);
  // The pool id of the comment; 0 (the empty text) when there is none.
  uint32_t comment_id(type_id_t node, int repeatable) const;

  StringPool pool_;  // id 0 is the empty text
  SlotPool<Structure, 1024> structures_;
  SlotPool<Member, 4096> members_;
  // Named members by name id (member indices), of the structures too long to search; made
  // once one is searched by name.
  std::unordered_map<type_id_t, std::unordered_map<uint32_t, uint32_t>> by_name_;
  NodeIndex structs_;  // structure indices in structures_, by id
  std::vector<MemberTyping> typings_;  // by id; 0 is neither
  std::unordered_map<uint64_t, uint32_t> typing_ids_;
  std::vector<type_id_t> order_;  // listed structures
  std::unordered_map<type_id_t, std::array<uint32_t, 2>> comments_;  // regular, repeatable; by node
};

ZELK_HOST_API StructTable& structs();

// Size in bytes of one element of data with these flags (0: no fixed size, such as a
// string or an empty structure); nullopt for a width code the host has not.
ZELK_HOST_API std::optional<uint32_t> element_size(item_flags_t flags, const host_operand_info_t* opinfo);

}  // namespace zelk::types
