// The members of a PDB structure, class or union into a host structure, bases flattened.
#include "dia/udt_members.h"

#include <stdexcept>
#include <string>

#include "dbwrite/flattened_union.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/unique_member.h"
#include "dia/apply_symbol.h"
#include "dia/build_type.h"
#include "dia/children.h"
#include "dia/data_member_place.h"
#include "plugin/glue/fatal_exception.h"
#include "dia/state/loader_state.h"
#include "dia/member_type.h"
#include "dia/type_import.h"
#include "dia/type_queries.h"
#include "dia/state/udt_build_entry.h"
#include "dbwrite/udt_member_names.h"
#include "plugin/glue/formatted_text.h"
#include "zelk/host_structs.h"
#include "zelk/host_typelib.h"

namespace DIA {

namespace {

// The state of one call, reused for every child.
class member_walk_t {
public:
  member_walk_t(host_struct_record_t* sptr, union_members_router_t& router, int32_t base_offset, const char* prefix)
      : sptr(sptr), router(router), base_offset(base_offset), prefix(prefix) {}

  void child(const com_ptr_holder_t<IDiaSymbol>& symbol) {
    const DiaSymbol record(symbol);
    name.clear();
    switch (record.symTag) {
    case SymTagFunction: case SymTagVTableShape: case SymTagThunk:
      break;
    case SymTagUDT: case SymTagEnum: case SymTagTypedef:
      if (ImportType(symbol, record, false) != -1) success = true;
      break;
    case SymTagBaseClass:
      base_class(record);
      break;
    case SymTagVTable:
      vtable(symbol, record);
      break;
    case SymTagData:
      data(symbol, record);
      break;
    default:
      throw fmt_exception("unhandled struct member type %s", record.symtag_name().c_str());
    }
    if (!foreign_import && record.locationType == LocIsStatic) ApplySymbol(symbol, record, nullptr);
  }

  bool success = false;
  bool incomplete = false;

private:
  // A base's type whole (its prefix reads the name), a member's what it is converted and
  // queried by.
  void load_type(const DiaSymbol& record, const char* what, bool whole) {
    if (!record.type) throw std::logic_error(std::string("no type for member (") + what + ")");
    if (whole)
      type_record.load_properties(record.type);
    else
      LoadConvertedType(type_record, record.type);
  }

  void base_class(const DiaSymbol& record) {
    load_type(record, "BaseClass", true);
    ImportType(record.type, type_record, false);
    // A virtual base lies where the most derived object's table says, not at an offset of
    // this type: its members cannot be placed, and the structure says so.
    if (record.virtualBaseClass || record.indirectVirtualBaseClass) {
      incomplete = true;
      return;
    }
    const std::string base_prefix = udt_base_prefix(prefix, type_record);
    if (AddUdtMembers(record.type, type_record, sptr, base_offset + record.offset, base_prefix.c_str()))
      success = true;
  }

  void vtable(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record) {
    load_type(record, "VTable", false);
    const uint32_t size = static_cast<uint32_t>(TypeSize(symbol));
    name = udt_member_name(prefix, record, true);
    add_and_type(sptr, record, base_offset + record.offset, size);
  }

  void data(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record) {
    const data_member_place_t place = DataMemberPlace(record);
    if (place == data_member_place_t::elsewhere) return;
    member_route_t route;
    host_struct_record_t* into = router.next_member(route);
    const bool bit_field = place == data_member_place_t::bit_field;
    if (bit_field && record.bitPosition > 0)
      throw fmt_exception("cannot add bit field member due to Zelk limitation (BitPosition=%lu Length=%I64u)",
                          record.bitPosition, record.length);
    load_type(record, "Data/Member", false);
    // A bit field at bit 0 becomes a member as wide as its declared type.
    // An array of unknown length (a flexible array member) takes no room in the structure.
    const bool unknown_length = type_record.symTag == SymTagArrayType && type_record.length == 0;
    const uint32_t size =
        unknown_length ? 0 : static_cast<uint32_t>(bit_field ? TypeSize(record.type) : TypeSize(symbol));
    name = udt_member_name(prefix, record, false);
    // A flattened structure or union stands alone: its members lie at their offsets in it.
    const int32_t at = into == sptr ? base_offset + record.offset : record.offset - static_cast<int32_t>(route.subtract);
    add_and_type(into, record, at, size);
  }

  void add_and_type(host_struct_record_t* into, const DiaSymbol& record, int32_t offset, uint32_t size) {
    const item_flags_t flags = TypeFlags(type_record);
    host_operand_info_t info{};
    const host_operand_info_t* operand = TypeOperandInfo(record.type, type_record, &info, 0xFFFFFFFFu);
    const char* member_name = name.empty() ? nullptr : name.c_str();
    const uint32_t at = static_cast<uint32_t>(offset);
    if (add_unique_member(into, member_name, at, flags, operand, size) == 0) {
      success = true;
    } else if (add_unique_member(into, member_name, at, HOST_FF_DATA, nullptr, size) != 0) {
      // Nothing was added: whatever lies at that offset belongs to another member.
      incomplete = true;
      return;
    }
    host_member_record_t* member = added_member(into, at);
    if (!member) return;
    if (SetMemberType(into, member, record.type, type_record, 1)) {
      ++typeinfo_count;
      return;
    }
    try {
      if (!BuildType(record.type, type_record, member_type, &member_fields, nullptr, false)) return;
      if (host_print_type_line(comment, sizeof comment, host_local_type_library, member_type.bytes(), nullptr, nullptr,
                               member_fields.empty() ? nullptr : member_fields.bytes(), nullptr) == 0)
        host_set_member_comment(member, comment, 1);
    } catch (...) {
      if (handling_fatal_exception()) throw;
    }
  }

  // The member just added: the last one of a union, the one at its offset otherwise.
  static host_member_record_t* added_member(host_struct_record_t* into, uint32_t offset) {
    if (into->props & HOST_STRUCT_UNION)
      return into->member_count ? host_member_by_index(into, into->member_count - 1) : nullptr;
    host_member_record_t* member = host_member_at_offset(into, offset);
    return member && member->start_offset == offset ? member : nullptr;
  }

  host_struct_record_t* sptr;
  union_members_router_t& router;
  int32_t base_offset;
  const char* prefix;
  std::string name;
  DiaSymbol type_record;
  type_string_t member_type;
  fields_string_t member_fields;
  char comment[1024] = {};
};

} // namespace

bool AddUdtMembers(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, host_struct_record_t* sptr,
                   int32_t base_offset, const char* prefix) {
  if (!symbol || record.symTag != SymTagUDT || !sptr) return false;
  children_t children(symbol, SymTagNull);
  if (!children.enum_symbols) return false;
  if (children.child_count <= 0) return true;
  if (udt_build_guard.count(record.symIndexId)) return false;
  const udt_build_entry_t guard(record.symIndexId);

  // Members at rising offsets in a union, and falling back in a structure, are a structure or
  // union the compiler flattened into it.
  union_members_router_t router(sptr, static_cast<uint32_t>(base_offset), LayoutMembers(symbol));
  member_walk_t walk(sptr, router, base_offset, prefix);
  com_ptr_holder_t<IDiaSymbol> child;
  while (children.next(child)) {
    try {
      walk.child(child);
    } catch (...) {
      if (handling_fatal_exception()) throw;
      walk.incomplete = true;
    }
  }
  router.finish();
  if (walk.incomplete) host_set_struct_comment(sptr->id, "incomplete", 0);
  return walk.success;
}

} // namespace DIA
