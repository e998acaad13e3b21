#include "dbwrite/flattened_union.h"

#include <algorithm>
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

// The data flags of a member whose type is a structure or union.
constexpr item_flags_t structure_member = 0x60000400;

// A member, or a structure or union made of members, while a structure's groups are found.
struct item_t {
  size_t first, end;
  uint32_t offset;
  uint64_t size;
  bool bit_field;
  uint32_t bit_position;
};

// A bit field at a higher position than the one before it in the same unit goes on filling
// that unit; one at the same or a lower position starts over: another alternative of a union.
bool same_unit(const std::vector<item_t>& items, size_t k) {
  return k > 0 && items[k].bit_field && items[k - 1].bit_field && items[k - 1].offset == items[k].offset &&
         items[k].bit_position > items[k - 1].bit_position;
}

// Makes the union that item k falls back into, when the items before it give it a start: from
// the first item at k's offset (those between lie at or past it) to the last one starting
// within it. Its alternatives begin at each item at that offset; one of several items is a
// structure. The items it holds become one.
bool make_union(std::vector<item_t>& items, size_t k, std::vector<flattened_group_t>& groups) {
  const uint32_t at = items[k].offset;
  size_t first = k;
  while (first > 0 && items[first - 1].offset >= at) --first;
  while (first < k && items[first].offset != at) ++first;
  if (first == k) return false;
  uint64_t union_end = 0;
  for (size_t i = first; i <= k; ++i) union_end = std::max(union_end, items[i].offset + items[i].size);
  size_t end = k + 1;
  while (end < items.size() && items[end].offset >= at && items[end].offset < union_end) {
    union_end = std::max(union_end, items[end].offset + items[end].size);
    ++end;
  }
  groups.push_back({items[first].first, items[end - 1].end, true, at, union_end, std::string()});
  size_t alternative = first;
  for (size_t i = first + 1; i <= end; ++i) {
    if (i < end && (items[i].offset != at || same_unit(items, i))) continue;
    if (i - alternative > 1)
      groups.push_back({items[alternative].first, items[i - 1].end, false, at, 0, std::string()});
    alternative = i;
  }
  const item_t whole{items[first].first, items[end - 1].end, at, union_end - at, false, 0};
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(first), items.begin() + static_cast<std::ptrdiff_t>(end));
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(first), whole);
  return true;
}

// The first item that falls back onto an offset an item before it takes and can be given a
// union, made into one; false when there is none.
bool make_next_union(std::vector<item_t>& items, std::vector<flattened_group_t>& groups) {
  uint64_t taken = 0;
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0 && !same_unit(items, k) && items[k].offset < taken && make_union(items, k, groups)) return true;
    taken = std::max(taken, items[k].offset + items[k].size);
  }
  return false;
}

// Names the groups after their members: a structure its first member's id, a union the last
// one's whose name no group holds yet, so that no two groups of a type share a name.
void name_groups(const std::vector<layout_member_t>& m, std::vector<flattened_group_t>& groups) {
  std::vector<std::string> used;
  for (flattened_group_t& g : groups)
    if (!g.is_union) used.push_back(g.name = flattened_structure_name(m[g.first].id));
  for (flattened_group_t& g : groups) {
    if (!g.is_union) continue;
    g.name = flattened_structure_name(m[g.end - 1].id);
    for (size_t i = g.end; i-- > g.first;) {
      const std::string name = flattened_structure_name(m[i].id);
      if (std::find(used.begin(), used.end(), name) == used.end()) {
        g.name = name;
        break;
      }
    }
    used.push_back(g.name);
  }
}

// The walk through the groups, member by member, that both routers make.
class group_walk_t {
public:
  group_walk_t(bool owner_is_union, std::vector<flattened_group_t>& groups, std::vector<size_t>& open,
               size_t& next)
      : owner_is_union(owner_is_union), groups(groups), open(open), next(next) {}

  template <typename Close, typename Open>
  member_route_t advance(size_t index, Close&& close, Open&& opened) {
    member_route_t route;
    uint32_t after = 0;
    while (!open.empty() && groups[open.back()].end <= index) {
      const flattened_group_t& g = groups[open.back()];
      after = g.is_union ? static_cast<uint32_t>(g.end_offset) : g.at;
      close();
      route.restart = true;
    }
    for (; next < groups.size() && groups[next].first == index; ++next) {
      open.push_back(next);
      opened(next);
      route.restart = true;
    }
    if (open.empty()) {
      route.union_like = owner_is_union;
      route.restart_at = owner_is_union ? 0 : after;
      return route;
    }
    const flattened_group_t& inner = groups[open.back()];
    route.union_like = inner.is_union;
    // Back in a structure after a union it holds, the members go on past the union.
    route.restart_at = inner.is_union ? inner.at : std::max(inner.at, after);
    route.subtract = inner.is_union ? 0 : inner.at;
    return route;
  }

private:
  bool owner_is_union;
  std::vector<flattened_group_t>& groups;
  std::vector<size_t>& open;
  size_t& next;  // the first group not opened yet
};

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

std::vector<flattened_group_t> flattened_groups(bool is_union, const std::vector<layout_member_t>& m) {
  std::vector<flattened_group_t> groups;
  if (is_union) {
    std::vector<uint32_t> offsets;
    for (const layout_member_t& member : m) offsets.push_back(member.offset);
    for (const flattened_run_t& run : flattened_runs(offsets))
      groups.push_back({run.first, run.end, false, 0, 0, flattened_structure_name(m[run.first].id)});
    return groups;
  }
  std::vector<item_t> items;
  for (size_t i = 0; i < m.size(); ++i)
    items.push_back({i, i + 1, m[i].offset, m[i].size, m[i].bit_field, m[i].bit_position});
  // Each union made is one item for the next search, so that a union in a structure in a
  // union is found from the inside out.
  while (make_next_union(items, groups)) {
  }
  // The routers open the outer groups before the inner ones that start with them.
  std::stable_sort(groups.begin(), groups.end(), [](const flattened_group_t& a, const flattened_group_t& b) {
    return a.first != b.first ? a.first < b.first : a.end > b.end;
  });
  name_groups(m, groups);
  return groups;
}

std::string flattened_structure_name(uint32_t member_id) {
  return make_formatted("__unnamed$%08lx", static_cast<unsigned long>(member_id));
}

// ---------------------------------------------------------------------------------------
// Host structures

union_members_router_t::union_members_router_t(host_struct_record_t* owner, uint32_t base_offset,
                                               const std::vector<layout_member_t>& members)
    : owner(owner), base_offset(base_offset) {
  if (owner) groups = flattened_groups((owner->props & HOST_STRUCT_UNION) != 0, members);
  records.assign(groups.size(), nullptr);
}

union_members_router_t::~union_members_router_t() {
  try {
    finish();
  } catch (...) {
  }
}

host_struct_record_t* union_members_router_t::next_member(member_route_t& route) {
  group_walk_t walk(owner && (owner->props & HOST_STRUCT_UNION), groups, open, next_group);
  const size_t index = member++;
  route = walk.advance(index, [&] { close_inner(); }, [&](size_t g) {
    // Without a structure of its own the group's members go where they went before.
    records[g] = host_get_struct(host_add_struct(NO_ADDRESS, groups[g].name.c_str(), groups[g].is_union ? 1 : 0));
  });
  for (size_t i = open.size(); i-- > 0;) {
    const flattened_group_t& g = groups[open[i]];
    if (!records[open[i]]) continue;
    route.union_like = g.is_union;
    route.subtract = g.is_union ? 0 : g.at;
    return records[open[i]];
  }
  route.subtract = 0;
  route.union_like = owner && (owner->props & HOST_STRUCT_UNION);
  return owner;
}

void union_members_router_t::finish() {
  while (!open.empty()) close_inner();
  next_group = groups.size();
}

void union_members_router_t::close_inner() {
  const size_t g = open.back();
  open.pop_back();
  host_struct_record_t* made = records[g];
  if (!made) return;
  made->props |= struct_members_set;
  host_save_struct(made);
  // Into the innermost open group the host made, else the owner; at its offset in it.
  host_struct_record_t* around = owner;
  uint32_t at = (owner->props & HOST_STRUCT_UNION) ? 0 : base_offset + groups[g].at;
  for (size_t i = open.size(); i-- > 0;)
    if (records[open[i]]) {
      around = records[open[i]];
      at = groups[open[i]].is_union ? 0 : groups[g].at - groups[open[i]].at;
      break;
    }
  host_operand_info_t info{};
  info.tid = made->id;
  if (add_unique_member(around, nullptr, at, structure_member, &info, static_cast<uint32_t>(host_struct_size(made))) != 0)
    return;
  // The member's type names the structure or union, as a member of a named type's does.
  host_member_record_t* added = (around->props & HOST_STRUCT_UNION)
                                    ? host_member_by_index(around, around->member_count - 1)
                                    : host_member_at_offset(around, at);
  if (!added) return;
  type_string_t type;
  append_named_reference(type, groups[g].is_union ? type_byte::union_type : type_byte::structure, groups[g].name);
  host_set_member_type(around, added, type.bytes(), 1);
}

// ---------------------------------------------------------------------------------------
// Local type library

union_body_router_t::union_body_router_t(bool is_union, const std::vector<layout_member_t>& members,
                                         type_string_t& body, fields_string_t& names)
    : is_union(is_union), groups(flattened_groups(is_union, members)), counts(groups.size(), 0), owner_body(body),
      owner_names(names) {
  for (size_t g = 0; g < groups.size(); ++g) {
    bodies.emplace_back();
    field_names.emplace_back();
  }
}

member_route_t union_body_router_t::next_member() {
  group_walk_t walk(is_union, groups, open, next_group);
  return walk.advance(member++, [&] { close_inner(); }, [](size_t) {});
}

int32_t union_body_router_t::finish() {
  while (!open.empty()) close_inner();
  next_group = groups.size();
  return owner_count;
}

void union_body_router_t::close_inner() {
  const size_t g = open.back();
  open.pop_back();
  const flattened_group_t& group = groups[g];
  const uint8_t kind = group.is_union ? type_byte::union_type : type_byte::structure;
  // The host type of that name (made when the type around it was) serves; the library takes
  // the group's type otherwise.
  if (node_id_by_name(group.name) == -1 && library_entry(group.name, library_kind::structure) == -2) {
    type_string_t type;
    type.append(udt_library_head(kind, static_cast<uint32_t>(counts[g]), 0));
    type.append_type(bodies[g]);
    if (save_named_type(group.name.c_str(), type, field_names[g]) == -1)
      throw std::logic_error("cannot store the type " + group.name);
  }
  append_named_reference(body(), kind, group.name);
  names().append_name(std::string());
  ++count();
}
