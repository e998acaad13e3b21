#include "dbwrite/flattened_union.h"

#include <stdexcept>

#include "dbwrite/composite_type_bytes.h"
#include "dbwrite/library_types.h"
#include "dbwrite/named_types.h"
#include "dbwrite/type_bytes.h"
#include "dbwrite/unique_member.h"
#include "plugin/glue/formatted_text.h"
#include "plugin/glue/host_database_helpers.h"
#include "zelk/host_structs.h"

namespace {
// The data flags of a member whose type is a structure.
constexpr item_flags_t structure_member = 0x60000400;
} // namespace

std::vector<flattened_run_t> flattened_runs(const std::vector<uint32_t>& offsets) {
  std::vector<flattened_run_t> runs;
  for (size_t i = 0; i < offsets.size();) {
    size_t end = i + 1;
    if (offsets[i] == 0)
      while (end < offsets.size() && offsets[end] > offsets[end - 1]) ++end;
    if (end - i > 1) runs.push_back({i, end});
    i = end;
  }
  return runs;
}

std::string flattened_structure_name(uint32_t first_member_id) {
  return make_formatted("__unnamed$%08lx", static_cast<unsigned long>(first_member_id));
}

// ---------------------------------------------------------------------------------------
// Host structures

union_members_router_t::union_members_router_t(host_struct_record_t* owner, const std::vector<uint32_t>& offsets)
    : owner(owner) {
  if (owner && (owner->props & HOST_STRUCT_UNION)) runs = flattened_runs(offsets);
}

union_members_router_t::~union_members_router_t() {
  try {
    finish();
  } catch (...) {
  }
}

host_struct_record_t* union_members_router_t::next_member(uint32_t member_id) {
  const size_t index = member++;
  if (in_run && index == runs[run].end) {
    close();
    ++run;
  }
  if (!in_run && run < runs.size() && index == runs[run].first) {
    in_run = true;
    // Without a structure of its own the run stays in the union, as the PDB lists it.
    open = host_get_struct(host_add_struct(NO_ADDRESS, flattened_structure_name(member_id).c_str(), 0));
  }
  return in_run && open ? open : owner;
}

void union_members_router_t::finish() {
  if (in_run) close();
  run = runs.size();
}

void union_members_router_t::close() {
  in_run = false;
  host_struct_record_t* structure = open;
  open = nullptr;
  if (!structure) return;
  structure->props |= struct_members_set;
  host_save_struct(structure);
  host_operand_info_t info{};
  info.tid = structure->id;
  add_unique_member(owner, nullptr, 0, structure_member, &info, static_cast<uint32_t>(host_struct_size(structure)));
}

// ---------------------------------------------------------------------------------------
// Local type library

union_body_router_t::union_body_router_t(bool is_union, const std::vector<uint32_t>& offsets, type_string_t& body,
                                         fields_string_t& names)
    : union_body(body), union_names(names) {
  if (is_union) runs = flattened_runs(offsets);
}

bool union_body_router_t::next_member(uint32_t member_id) {
  const size_t index = member++;
  closed = false;
  if (in_run && index == runs[run].end) {
    close();
    ++run;
  }
  if (!in_run && run < runs.size() && index == runs[run].first) {
    in_run = true;
    run_name = flattened_structure_name(member_id);
    run_body.clear();
    run_names.clear();
    run_count = 0;
  }
  return in_run;
}

int32_t union_body_router_t::finish() {
  if (in_run) close();
  run = runs.size();
  return union_count;
}

void union_body_router_t::close() {
  in_run = false;
  closed = true;
  // The host structure of that name (made when the union was) serves; the library takes the
  // structure otherwise.
  if (node_id_by_name(run_name) == -1 && library_entry(run_name, library_kind::structure) == -2) {
    type_string_t type;
    type.append(udt_library_head(type_byte::structure, static_cast<uint32_t>(run_count), 0));
    type.append_type(run_body);
    if (save_named_type(run_name.c_str(), type, run_names) == -1)
      throw std::logic_error("cannot store the structure " + run_name);
  }
  append_named_reference(union_body, type_byte::structure, run_name);
  union_names.append_name(std::string());
  ++union_count;
}
