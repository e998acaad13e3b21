/*
 * Sorts the children of a structure by how they take part in its layout. DataMemberPlace decides
 * for data members from their data kind and location, UdtChildKind extends that to the other child
 * tags, and LayoutMembers uses the first to list the members that occupy room. Kinds without a
 * case throw, which LayoutMembers absorbs per member.
 */
#include "dia/data_member_place.h"

#include "dia/children.h"
#include "dia/type_queries.h"
#include "plugin/glue/fatal_exception.h"
#include "plugin/glue/formatted_text.h"

namespace DIA {

// The location is looked at for DataIsMember alone: a global or static member is elsewhere
// whatever its location type.
data_member_place_t DataMemberPlace(const DiaSymbol& record) {
  switch (record.dataKind) {
  case DataIsGlobal: case DataIsStaticMember:
    return data_member_place_t::elsewhere;
  case DataIsMember:
    break;
  default:
    throw fmt_exception("unhandled member data kind(SymTagData): %s", record.data_kind_name().c_str());
  }
  switch (record.locationType) {
  case LocIsThisRel: return data_member_place_t::this_relative;
  case LocIsBitField: return data_member_place_t::bit_field;
  default:
    throw fmt_exception("unhandled member location type(SymTagData/DataIsMember): %s",
                        record.location_type_name().c_str());
  }
}

udt_child_t UdtChildKind(const DiaSymbol& record) {
  switch (record.symTag) {
  case SymTagFunction: case SymTagVTableShape: case SymTagThunk:
    return udt_child_t::skipped;
  case SymTagUDT: case SymTagEnum: case SymTagTypedef:
    return udt_child_t::nested_type;
  case SymTagVTable:
    return udt_child_t::vtable;
  case SymTagData:
    switch (DataMemberPlace(record)) {
    case data_member_place_t::elsewhere: return udt_child_t::static_member;
    case data_member_place_t::this_relative: return udt_child_t::member;
    case data_member_place_t::bit_field: return udt_child_t::bit_field;
    }
    break;
  case SymTagBaseClass:
    return udt_child_t::base_class;
  default:
    break;
  }
  throw fmt_exception("unhandled struct member type %s", record.symtag_name().c_str());
}

namespace {

// An array of unknown length (a flexible array member) takes no room in the layout, as in
// the structure the host holds.
bool is_unsized_array(const DiaSymbol& record) {
  // A nonzero length in the record settles it without asking the engine; a failed query counts as
  // sized.
  if (record.length != 0 || !record.type) return false;
  DWORD tag = 0;
  ULONGLONG length = 0;
  return record.type->get_symTag(&tag) == S_OK && tag == SymTagArrayType && record.type->get_length(&length) == S_OK &&
         length == 0;
}

} // namespace

// Members come in enumeration order, not sorted by offset; a null udt gives an empty list.
std::vector<layout_member_t> LayoutMembers(const com_ptr_holder_t<IDiaSymbol>& udt) {
  std::vector<layout_member_t> members;
  children_t children(udt, SymTagData);
  com_ptr_holder_t<IDiaSymbol> child;
  while (children.next(child)) {
    try {
      const DiaSymbol record(child);
      const data_member_place_t place = DataMemberPlace(record);
      if (place == data_member_place_t::elsewhere) continue;
      const bool bit_field = place == data_member_place_t::bit_field;
      // A bit field takes its unit's room: a member of another alternative may lie there.
      members.push_back({record.symIndexId, static_cast<uint32_t>(record.offset),
                         is_unsized_array(record) ? 0 : TypeSize(child), bit_field,
                         bit_field ? static_cast<uint32_t>(record.bitPosition) : 0});
    } catch (...) {
      // A member that cannot be classified is left out and the walk goes on; only fatal exceptions
      // end it.
      if (handling_fatal_exception()) throw;
    }
  }
  return members;
}

} // namespace DIA
