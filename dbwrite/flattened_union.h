// A compiler flattens an anonymous structure inside a union into the union's field list: its
// members follow one at offset 0 at increasing offsets (_LARGE_INTEGER: LowPart at 0, HighPart
// at 4, then u and QuadPart at 0). A host union holds every member at 0, so such a run is
// given back its structure: an anonymous one, holding the run at its offsets, that joins the
// union as one member. Both readers build it here; their walks say which of their children
// are layout members and which id each has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbwrite/type_string.h"
#include "zelk/host_records.h"

// Layout members [first, end) of a union that belong to one flattened structure.
struct flattened_run_t {
  size_t first;
  size_t end;
};

// The runs among a union's layout members, given their offsets in the PDB's order: a member at
// offset 0 and the members after it whose offsets keep rising.
std::vector<flattened_run_t> flattened_runs(const std::vector<uint32_t>& offsets);

// The name of the structure a run makes, after the id of its first member: the name an
// unnamed type of the PDB gets, "__unnamed$%08lx".
std::string flattened_structure_name(uint32_t first_member_id);

// Where a host union's members go while it is filled: a member of a run into the run's own
// anonymous structure, which joins the union as an unnamed member once the run is over. A
// structure that is no union, or a union without runs, takes every member itself.
class union_members_router_t {
public:
  union_members_router_t(host_struct_record_t* owner, const std::vector<uint32_t>& offsets);
  ~union_members_router_t();
  union_members_router_t(const union_members_router_t&) = delete;
  union_members_router_t& operator=(const union_members_router_t&) = delete;

  // The structure the next layout member goes into; member_id names a structure it opens.
  host_struct_record_t* next_member(uint32_t member_id);
  // Puts the open run's structure into the union.
  void finish();

private:
  void close();

  host_struct_record_t* owner;
  std::vector<flattened_run_t> runs;
  size_t member = 0;
  size_t run = 0;
  host_struct_record_t* open = nullptr;
  bool in_run = false;
};

// The same for the type string of a union in the local type library: a run's members are
// written into the body of their structure, which is stored in the library under its name
// (or found as the host structure of that name) and referred to by name from the union body.
class union_body_router_t {
public:
  union_body_router_t(bool is_union, const std::vector<uint32_t>& offsets, type_string_t& body,
                      fields_string_t& names);

  // Before the next layout member: true when it lies in a run (it is laid out as in a
  // structure); run_closed() then tells whether the member before it ended a run.
  bool next_member(uint32_t member_id);
  bool run_closed() const { return closed; }
  // Where the member's bytes, its name and the count go.
  type_string_t& body() { return in_run ? run_body : union_body; }
  fields_string_t& names() { return in_run ? run_names : union_names; }
  int32_t& count() { return in_run ? run_count : union_count; }
  // Ends the open run; the union's member count. Throws when the run's structure cannot be stored.
  int32_t finish();

private:
  void close();

  std::vector<flattened_run_t> runs;
  type_string_t& union_body;
  fields_string_t& union_names;
  int32_t union_count = 0;
  type_string_t run_body;
  fields_string_t run_names;
  int32_t run_count = 0;
  std::string run_name;
  size_t member = 0;
  size_t run = 0;
  bool in_run = false;
  bool closed = false;
};
