// Compilers flatten an anonymous structure inside a union, and an anonymous union inside a
// structure, into the enclosing type's field list: a union's members then follow one at
// offset 0 at rising offsets (_LARGE_INTEGER: LowPart at 0, HighPart at 4, then u and
// QuadPart at 0), a structure's members fall back onto offsets already taken (_OVERLAPPED:
// Offset at 8, OffsetHigh at 12, Pointer at 8). A host union holds every member at 0 and a
// host structure one member at an offset, so such members are given back their own
// anonymous structure or union, which joins the enclosing type as one member. Both readers
// build it here; their walks list their layout members first and then go through them in
// the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "dbwrite/type_string.h"
#include "zelk/host_records.h"

// A layout member as the readers list it: its id, offset, size (0 unknown or an array of
// unknown length, which takes no room; a bit field's is its unit's), whether it is a bit
// field, and its bit position (bit fields of one unit share its offset at rising positions).
struct layout_member_t {
  uint32_t id;
  uint32_t offset;
  uint64_t size;
  bool bit_field;
  uint32_t bit_position = 0;
};

// Layout members [first, end) that a flattened structure or union holds; `at` is where it
// lies in the type around it.
struct flattened_group_t {
  size_t first;
  size_t end;
  bool is_union;
  uint32_t at;
  uint64_t end_offset;  // of a union: where the members after it may start
  std::string name;
};

// The runs among a union's layout members, given their offsets in the PDB's order: a member at
// offset 0 and the members after it whose offsets keep rising, as [first, end) pairs.
struct flattened_run_t {
  size_t first;
  size_t end;
};
std::vector<flattened_run_t> flattened_runs(const std::vector<uint32_t>& offsets);

// The groups of a union's or a structure's layout members, outer ones before the inner ones
// they hold. In a structure a union begins at the first member at the offset a later member
// falls back onto and ends before the first member past all of its members; its alternatives
// begin at each member at that offset, and one of several members is a structure (which may
// hold such a union again).
std::vector<flattened_group_t> flattened_groups(bool is_union, const std::vector<layout_member_t>& members);

// The name of a structure or union a group makes, after the id of one of its members: the name
// an unnamed type of the PDB gets, "__unnamed$%08lx" (a structure takes its first member's id,
// a union the last one's that no other group of the type takes).
std::string flattened_structure_name(uint32_t member_id);

// Where the next layout member goes, and how the walk of a type string lays it out.
struct member_route_t {
  bool restart = false;        // the offset order starts again at restart_at
  uint32_t restart_at = 0;
  bool union_like = false;     // the member lies in a union: it takes no room after it
  uint32_t subtract = 0;       // its offset less this is its offset in its structure
};

// The host structures of the groups while a structure or union is filled: a member of a group
// goes into the group's own anonymous structure or union, which joins the type around it as an
// unnamed member once the group is over. Without groups every member goes into the owner.
class union_members_router_t {
public:
  union_members_router_t(host_struct_record_t* owner, uint32_t base_offset,
                         const std::vector<layout_member_t>& members);
  ~union_members_router_t();
  union_members_router_t(const union_members_router_t&) = delete;
  union_members_router_t& operator=(const union_members_router_t&) = delete;

  // The structure the next layout member goes into; route.subtract is taken off its offset.
  host_struct_record_t* next_member(member_route_t& route);
  // Puts the open groups' structures into the types around them.
  void finish();

private:
  void close_inner();

  host_struct_record_t* owner;
  uint32_t base_offset;
  std::vector<flattened_group_t> groups;
  std::vector<size_t> open;                     // group indexes, outermost first
  std::vector<host_struct_record_t*> records;   // by group; null where the host made none
  size_t next_group = 0;
  size_t member = 0;
};

// The same for the type string of a structure or union in the local type library: a group's
// members are written into the body of its structure or union, which is stored in the library
// under its name (or found as the host type of that name) and referred to by name from the
// body around it.
class union_body_router_t {
public:
  union_body_router_t(bool is_union, const std::vector<layout_member_t>& members, type_string_t& body,
                      fields_string_t& names);

  member_route_t next_member();
  // Where the member's bytes, its name and the count go.
  type_string_t& body() { return open.empty() ? owner_body : bodies[open.back()]; }
  fields_string_t& names() { return open.empty() ? owner_names : field_names[open.back()]; }
  int32_t& count() { return open.empty() ? owner_count : counts[open.back()]; }
  // Ends the open groups; the type's member count. Throws when a group's type cannot be stored.
  int32_t finish();

private:
  void close_inner();

  bool is_union;
  std::vector<flattened_group_t> groups;
  std::vector<size_t> open;
  // Grown in place: the strings' virtual base has no plain move assignment.
  std::deque<type_string_t> bodies;
  std::deque<fields_string_t> field_names;
  std::vector<int32_t> counts;
  type_string_t& owner_body;
  fields_string_t& owner_names;
  int32_t owner_count = 0;
  size_t next_group = 0;
  size_t member = 0;
};
