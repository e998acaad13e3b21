// The walk over a structure's children that fills a host structure (or union) with its
// members, bases flattened at their offsets. Both readers run it; each gives an adapter that
// reads its children and their types:
//
//   child_t
//   udt_child_t kind(child)                          throws for a child with no place in a structure
//   offset(child)                                    the engine's offset, taken in 32 bits
//   uint64_t member_size(child, kind)                the room a member or the table pointer takes
//   void check_bit_position(child, kind)             throws where the host cannot place the bit field
//   void load_member_type(child, what)               throws "no type for member (what)"
//   bool type_is_unsized_array()                     of the loaded type
//   item_flags_t type_flags()
//   const host_operand_info_t* operand_info(child, buffer)
//   host_member_record_t* added_member(into, name, offset, kind)   the member just added
//   bool set_member_type(into, member, child)
//   bool build_member_type(child, type, names)       the loaded type's string, for the comment
//   std::string member_name(prefix, child, vtable)
//   void import_base(child)                          loads the base's type and imports it
//   std::string base_prefix(prefix)                  of the base just imported
//   bool is_virtual_base(child)
//   bool add_base(child, sptr, offset, prefix)       the base's members into sptr at offset
//   bool import_nested(child)                        false when the import failed
//   void after_child(child, kind)                    what the road does with any child at the end
#pragma once

#include <cstdint>
#include <string>

#include "dbwrite/flattened_union.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/type_string.h"
#include "dbwrite/udt_child_kind.h"
#include "dbwrite/unique_member.h"
#include "plugin/glue/fatal_exception.h"
#include "zelk/host_structs.h"
#include "zelk/host_typelib.h"

template <typename Adapter>
class udt_members_walk_t {
public:
  typedef typename Adapter::child_t child_t;

  udt_members_walk_t(Adapter& road, host_struct_record_t* sptr, union_members_router_t& router, int32_t base_offset,
                     const char* prefix)
      : road(road), sptr(sptr), router(router), base_offset(base_offset), prefix(prefix) {}

  void child(const child_t& child) {
    const udt_child_t kind = road.kind(child);
    switch (kind) {
    case udt_child_t::nested_type:
      if (road.import_nested(child)) added = true;
      break;
    case udt_child_t::base_class: base_class(child); break;
    case udt_child_t::vtable: vtable(child); break;
    case udt_child_t::member: case udt_child_t::bit_field: data(child, kind); break;
    case udt_child_t::skipped: case udt_child_t::static_member: case udt_child_t::thunk: break;
    }
    road.after_child(child, kind);
  }

  // A member added at its first attempt, a base that added one, or a nested type imported.
  bool added = false;
  // A child that could not be placed.
  bool incomplete = false;

private:
  uint32_t offset_of(const child_t& child) const { return static_cast<uint32_t>(road.offset(child)); }

  void base_class(const child_t& child) {
    road.import_base(child);
    // A virtual base lies where the most derived object's table says, not at an offset of
    // this type: its members cannot be placed, and the structure says so.
    if (road.is_virtual_base(child)) {
      incomplete = true;
      return;
    }
    const std::string base_prefix = road.base_prefix(prefix);
    if (road.add_base(child, sptr, base_offset + static_cast<int32_t>(offset_of(child)), base_prefix.c_str()))
      added = true;
  }

  void vtable(const child_t& child) {
    road.check_bit_position(child, udt_child_t::vtable);
    road.load_member_type(child, "VTable");
    add_and_type(sptr, child, udt_child_t::vtable, static_cast<uint32_t>(base_offset) + offset_of(child),
                 road.member_name(prefix, child, true));
  }

  void data(const child_t& child, udt_child_t kind) {
    member_route_t route;
    host_struct_record_t* into = router.next_member(route);
    road.check_bit_position(child, kind);
    road.load_member_type(child, "Data/Member");
    // A flattened structure or union stands alone: its members lie at their offsets in it.
    const uint32_t at = into == sptr ? static_cast<uint32_t>(base_offset) + offset_of(child)
                                     : offset_of(child) - route.subtract;
    add_and_type(into, child, kind, at, road.member_name(prefix, child, false));
  }

  void add_and_type(host_struct_record_t* into, const child_t& child, udt_child_t kind, uint32_t at,
                    const std::string& name) {
    // An array of unknown length (a flexible array member) takes no room in the structure.
    const bool unknown_length = kind != udt_child_t::vtable && road.type_is_unsized_array();
    const uint32_t size = unknown_length ? 0 : static_cast<uint32_t>(road.member_size(child, kind));
    const item_flags_t flags = road.type_flags();
    host_operand_info_t buffer{};
    const host_operand_info_t* operand = road.operand_info(child, &buffer);
    const char* member_name = name.empty() ? nullptr : name.c_str();
    if (add_unique_member(into, member_name, at, flags, operand, size) == 0) {
      added = true;
    } else if (add_unique_member(into, member_name, at, HOST_FF_DATA, nullptr, size) != 0) {
      // Nothing was added: whatever lies at that offset belongs to another member.
      incomplete = true;
      return;
    }
    host_member_record_t* member = road.added_member(into, member_name, at, kind);
    if (!member) return;
    if (road.set_member_type(into, member, child)) {
      ++typeinfo_count;
      return;
    }
    try {
      member_type.clear();
      member_fields.clear();
      if (!road.build_member_type(child, member_type, member_fields)) return;
      if (host_print_type_line(comment, sizeof comment, host_local_type_library, member_type.bytes(), nullptr, nullptr,
                               member_fields.empty() ? nullptr : member_fields.bytes(), nullptr) == 0)
        host_set_member_comment(member, comment, 1);
    } catch (...) {
      if (handling_fatal_exception()) throw;
    }
  }

  Adapter& road;
  host_struct_record_t* sptr;
  union_members_router_t& router;
  int32_t base_offset;
  const char* prefix;
  type_string_t member_type;
  fields_string_t member_fields;
  char comment[1024] = {};
};
