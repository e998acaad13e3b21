// The members of a DbgHelp structure, class or union into a host structure, bases flattened.
#include "dbghelp/build_type.h"
#include "dbghelp/import_kinds.h"
#include "dbghelp/import_member_checks.h"
#include "dbghelp/type_queries.h"
#include "dbghelp/udt_child_road.h"
#include "dbwrite/flattened_union.h"
#include "dbwrite/udt_members_walk.h"
#include "plugin/glue/fatal_exception.h"
#include "dia/state/loader_state.h"
#include "dia/state/udt_build_entry.h"
#include "zelk/host_structs.h"

namespace ImageHlp {

namespace {

// A child's size is its own, bit fields and table pointers alike; a union's member is found
// again by its name.
class members_road_t : public udt_child_road_t {
public:
  using udt_child_road_t::udt_child_road_t;

  uint64_t member_size(const child_t& child, udt_child_t) const { return TypeSize(child); }

  bool type_is_unsized_array() const { return type_record.SymTag == SymTagArrayType && type_record.Length == 0; }
  item_flags_t type_flags() const { return TypeFlags(type_record); }
  const host_operand_info_t* operand_info(const child_t&, host_operand_info_t* buffer) const {
    return TypeOperandInfo(type_record, buffer, 0xFFFFFFFFu);
  }
  static host_member_record_t* added_member(host_struct_record_t* into, const char* name, uint32_t offset,
                                            udt_child_t kind) {
    return kind != udt_child_t::vtable && (into->props & HOST_STRUCT_UNION) ? host_member_by_name(into, name)
                                                                            : host_member_at_offset(into, offset);
  }
  bool set_member_type(host_struct_record_t* into, host_member_record_t* member, const child_t&) const {
    return SetMemberType(into, member, type_record, true);
  }
  bool build_member_type(const child_t&, type_string_t& type, fields_string_t&) const {
    return BuildType(type_record, type, nullptr, nullptr, false);
  }

  bool add_base(const child_t&, host_struct_record_t* sptr, int32_t offset, const char* prefix) const {
    return AddUdtMembers(type_record, sptr, offset, prefix);
  }
};

} // namespace

bool AddUdtMembers(const typeinfoex_t& udt, host_struct_record_t* sptr, int32_t offset, const char* prefix) {
  if (udt.SymIndex == 0 || udt.SymTag != SymTagUDT || !sptr) return false;
  if (udt.ChildrenCount == 0) return true;
  if (udt_build_guard.count(udt.SymIndex)) return false;
  const DIA::udt_build_entry_t guard(udt.SymIndex);

  children_t children(udt);
  if (!children) {
    host_set_struct_comment(sptr->id, incomplete_comment, 0);
    return false;
  }
  // Members at rising offsets in a union, and falling back in a structure, are a structure or
  // union the compiler flattened into it.
  union_members_router_t router(sptr, static_cast<uint32_t>(offset), layout_members(children));
  members_road_t road(udt);
  udt_members_walk_t<members_road_t> walk(road, sptr, router, offset, prefix);
  for (uint32_t i = 0; i < children.count(); ++i) {
    try {
      walk.child(children[i]);
    } catch (...) {
      if (handling_fatal_exception()) throw;
      walk.incomplete = true;
    }
  }
  router.finish();
  if (walk.incomplete) host_set_struct_comment(sptr->id, incomplete_comment, 0);
  return walk.added;
}

} // namespace ImageHlp
