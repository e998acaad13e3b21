// The members of a PDB structure, class or union into a host structure, bases flattened.
#include "dia/udt_members.h"

#include "dbwrite/flattened_union.h"
#include "dbwrite/udt_members_walk.h"
#include "dia/build_type.h"
#include "dia/children.h"
#include "dia/data_member_place.h"
#include "dia/member_type.h"
#include "dia/state/udt_build_entry.h"
#include "dia/type_queries.h"
#include "dia/udt_child_road.h"
#include "plugin/glue/fatal_exception.h"
#include "plugin/glue/formatted_text.h"
#include "zelk/host_structs.h"

namespace DIA {

namespace {

// The members walk gives a bit field its declared type's room, from bit 0 only.
class members_road_t : public udt_child_road_t {
public:
  uint64_t member_size(const child_t& child, udt_child_t kind) const {
    return kind == udt_child_t::bit_field ? TypeSize(child.record.type) : TypeSize(child.symbol);
  }
  void check_bit_position(const child_t& child, udt_child_t kind) const {
    if (kind == udt_child_t::bit_field && child.record.bitPosition > 0)
      throw fmt_exception("cannot add bit field member due to Zelk limitation (BitPosition=%lu Length=%I64u)",
                          child.record.bitPosition, child.record.length);
  }

  // type_record holds the type loaded last, so this and the other methods that read it are right
  // only after load_member_type or import_base has run for the same child.
  bool type_is_unsized_array() const { return type_record.symTag == SymTagArrayType && type_record.length == 0; }
  item_flags_t type_flags() const { return TypeFlags(type_record); }
  const host_operand_info_t* operand_info(const child_t& child, host_operand_info_t* buffer) const {
    return TypeOperandInfo(child.record.type, type_record, buffer, 0xFFFFFFFFu);
  }
  // The last member of a union, the one at its offset otherwise.
  static host_member_record_t* added_member(host_struct_record_t* into, const char*, uint32_t offset, udt_child_t) {
    // Members of a union share their offset, so an offset cannot tell them apart. The newest is
    // taken by index instead, which holds only while nothing else has been added since.
    if (into->props & HOST_STRUCT_UNION)
      return into->member_count ? host_member_by_index(into, into->member_count - 1) : nullptr;
    host_member_record_t* member = host_member_at_offset(into, offset);
    // Only a member that begins exactly at the offset counts. With a 4-byte member at 8, a request
    // for offset 10 must give null and not that member.
    return member && member->start_offset == offset ? member : nullptr;
  }
  bool set_member_type(host_struct_record_t* into, host_member_record_t* member, const child_t& child) const {
    return SetMemberType(into, member, child.record.type, type_record, 1);
  }
  bool build_member_type(const child_t& child, type_string_t& type, fields_string_t& names) const {
    return BuildType(child.record.type, type_record, type, &names, nullptr, false);
  }

  bool add_base(const child_t& child, host_struct_record_t* sptr, int32_t offset, const char* prefix) const {
    // Recurses into the same host structure with the base's own offset and prefix: a member at 4
    // in a base placed at 8 lands at 12. The nested call makes its own road, so type_record here
    // is not overwritten while it is being read.
    return AddUdtMembers(child.record.type, type_record, sptr, offset, prefix);
  }
};

} // namespace

bool AddUdtMembers(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, host_struct_record_t* sptr,
                   int32_t base_offset, const char* prefix) {
  if (!symbol || record.symTag != SymTagUDT || !sptr) return false;
  children_t children(symbol, SymTagNull);
  if (!children.enum_symbols) return false;
  // A UDT without children counts as success, unlike one whose children all failed, which returns
  // false at the end.
  if (children.child_count <= 0) return true;
  // Stops endless recursion when importing a member's type leads back to this UDT. BuildUdtType
  // tests the same set, so a UDT being built there is refused here too.
  if (udt_build_guard.count(record.symIndexId)) return false;
  const udt_build_entry_t guard(record.symIndexId);

  // Members at rising offsets in a union, and falling back in a structure, are a structure or
  // union the compiler flattened into it.
  union_members_router_t router(sptr, static_cast<uint32_t>(base_offset), LayoutMembers(symbol));
  members_road_t road;
  udt_members_walk_t<members_road_t> walk(road, sptr, router, base_offset, prefix);
  com_ptr_holder_t<IDiaSymbol> child;
  while (children.next(child)) {
    try {
      // udt_child_symbol_t keeps references to child and child_record, so it is valid for this
      // iteration only; the next one reuses child.
      const DiaSymbol child_record(child);
      walk.child(udt_child_symbol_t{child, child_record});
    } catch (...) {
      // A failing child costs only itself: the walk is marked incomplete and goes on with the next
      // one. Fatal exceptions must still leave the function.
      if (handling_fatal_exception()) throw;
      walk.incomplete = true;
    }
  }
  router.finish();
  // In the call for a base, sptr is the derived structure, so a base's missing member marks the
  // whole structure, even though the return value may still be true.
  if (walk.incomplete) host_set_struct_comment(sptr->id, "incomplete", 0);
  return walk.added;
}

} // namespace DIA
