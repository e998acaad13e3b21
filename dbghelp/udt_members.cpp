// The members of a DbgHelp structure, class or union into a host structure, bases flattened.
#include <string>

#include "dbghelp/build_type.h"
#include "dbghelp/import_kinds.h"
#include "dbghelp/import_member_checks.h"
#include "dbghelp/import_names.h"
#include "dbghelp/import_statics.h"
#include "dbghelp/type_import.h"
#include "dbghelp/type_queries.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/flattened_union.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/unique_member.h"
#include "dbwrite/udt_member_names.h"
#include "plugin/glue/fatal_exception.h"
#include "dia/state/loader_state.h"
#include "dia/state/udt_build_entry.h"
#include "zelk/host_structs.h"
#include "zelk/host_typelib.h"

namespace ImageHlp {

namespace {

// The state of one call, reused for every child.
class member_walk_t {
public:
  member_walk_t(const typeinfoex_t& udt, host_struct_record_t* sptr, union_members_router_t& router, int32_t offset,
                const char* prefix)
      : udt(udt), sptr(sptr), router(router), offset(offset), prefix(prefix) {}

  void child(const typeinfoex_t& record) {
    const member_child_t kind = classify_member_child(record);
    name.clear();
    switch (kind) {
    case member_child_t::skipped: break;
    case member_child_t::member: data(record); break;
    case member_child_t::static_member: ApplyStaticMember(record, type_record); break;
    case member_child_t::nested_type:
      if (ImportType(record, udt.display_name().c_str(), false) != -1) added = true;
      break;
    case member_child_t::base_class: base_class(record); break;
    case member_child_t::vtable: vtable(record); break;
    case member_child_t::thunk: ApplyThunk(record, type_record); break;
    }
  }

  bool added = false;
  bool incomplete = false;

private:
  // A member of the layout (not a static one).
  void data(const typeinfoex_t& record) {
    member_route_t route;
    host_struct_record_t* into = router.next_member(route);
    refuse_bit_field_position(record);
    fetch_member_type(record, type_record, "Data/Member");
    name = udt_member_name(prefix, record, false);
    // A flattened structure or union stands alone: its members lie at their offsets in it.
    add_and_type(into, record, false, into == sptr ? static_cast<uint32_t>(offset) + record.Offset : record.Offset - route.subtract);
  }

  void vtable(const typeinfoex_t& record) {
    refuse_bit_field_position(record);
    fetch_member_type(record, type_record, "VTable");
    name = udt_member_name(prefix, record, true);
    add_and_type(sptr, record, true, static_cast<uint32_t>(offset) + record.Offset);
  }

  void base_class(const typeinfoex_t& record) {
    fetch_member_type(record, type_record, "BaseClass");
    const typeinfoex_t base = type_record;
    ImportType(base, nullptr, false);
    // A virtual base lies where the most derived object's table says, not at an offset of
    // this type: its members cannot be placed, and the structure says so.
    if (record.VirtualBaseClass) {
      incomplete = true;
      return;
    }
    const std::string base_prefix = udt_base_prefix(prefix, base);
    if (AddUdtMembers(base, sptr, offset + static_cast<int32_t>(record.Offset), base_prefix.c_str())) added = true;
  }

  void add_and_type(host_struct_record_t* into, const typeinfoex_t& record, bool vtable, uint32_t at) {
    // An array of unknown length (a flexible array member) takes no room in the structure.
    const bool unknown_length = !vtable && type_record.SymTag == SymTagArrayType && type_record.Length == 0;
    const uint32_t size = unknown_length ? 0 : static_cast<uint32_t>(TypeSize(record));
    const uint32_t flags = TypeFlags(type_record);
    host_operand_info_t buffer{};
    const host_operand_info_t* info = TypeOperandInfo(type_record, &buffer, 0xFFFFFFFFu);
    const char* member_name = vtable || !name.empty() ? name.c_str() : nullptr;
    if (add_unique_member(into, member_name, at, flags, info, size) == 0) {
      added = true;
    } else if (add_unique_member(into, member_name, at, 0x400, nullptr, size) != 0) {
      // Nothing was added: whatever lies at that offset belongs to another member.
      incomplete = true;
      return;
    }
    host_member_record_t* member = !vtable && (into->props & HOST_STRUCT_UNION)
                                       ? host_member_by_name(into, member_name)
                                       : host_member_at_offset(into, at);
    if (!member) return;
    if (SetMemberType(into, member, type_record, true)) {
      ++typeinfo_count;
      return;
    }
    try {
      member_type.clear();
      if (!BuildType(type_record, member_type, nullptr, nullptr, false)) return;
      if (host_print_type_line(comment, sizeof comment, host_local_type_library, member_type.bytes(), nullptr, nullptr,
                               nullptr, nullptr) == 0)
        host_set_member_comment(member, comment, 1);
    } catch (...) {
      if (handling_fatal_exception()) throw;
    }
  }

  const typeinfoex_t& udt;
  host_struct_record_t* sptr;
  union_members_router_t& router;
  int32_t offset;
  const char* prefix;
  std::string name;
  typeinfoex_t type_record;
  type_string_t member_type;
  char comment[1024] = {};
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
  member_walk_t walk(udt, sptr, router, offset, prefix);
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
