/*
 * Sorts the children of a structure record into kinds and gathers those that take part in its
 * layout. The classification decides by tag, then for data by data kind, and throws for what has
 * no place in a structure. The layout list is built on it and turns such a throw into an omission,
 * while the bit-field and type checks let theirs reach the caller.
 */
#include "dbghelp/import_member_checks.h"

#include <stdexcept>
#include <string>

#include "dbghelp/type_queries.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/pdb_enum_names.h"
#include "plugin/glue/formatted_text.h"

namespace ImageHlp {

udt_child_t classify_member_child(const typeinfoex_t& child) {
  if (child.SymIndex == 0) throw std::logic_error("SymIndex == 0");
  switch (child.SymTag) {
  case SymTagFunction: case SymTagVTableShape:
  case SymTagFriend:  // a friend declaration has no place in the layout
    return udt_child_t::skipped;
  case SymTagData:
    switch (child.DataKind) {
    // Only a true data member can be a bit field; globals and static members share one kind, since
    // neither takes room in the structure.
    case codeview::DataIsMember: return child.is_bitfield() ? udt_child_t::bit_field : udt_child_t::member;
    case codeview::DataIsGlobal: case codeview::DataIsStaticMember: return udt_child_t::static_member;
    default: throw fmt_exception("unhandled data kind: %s", data_kind_name(child.DataKind).c_str());
    }
  case SymTagUDT: case SymTagEnum: case SymTagTypedef:
    return udt_child_t::nested_type;
  case SymTagBaseClass:
    return udt_child_t::base_class;
  case SymTagVTable:
    return udt_child_t::vtable;
  case SymTagThunk:
    return udt_child_t::thunk;
  default:
    throw fmt_exception("unhandled member type: %s", symtag_name(child.SymTag).c_str());
  }
}

namespace {

// An array of unknown length (a flexible array member) takes no room in the layout, as in
// the structure the host holds.
bool is_unsized_array(const typeinfoex_t& child) {
  // The cheap tests on the child come first, so its type is fetched only for a member of length 0
  // that has a type id. Any failed test or fetch answers false, and the caller then takes the size
  // from TypeSize.
  typeinfoex_t type;
  return child.Length == 0 && child.TypeId != 0 && get_type_info_one(child.TypeId, type) &&
         type.SymTag == SymTagArrayType && type.Length == 0;
}

} // namespace

// One refused child does not end the list: its exception is swallowed and the next child is tried,
// so the result can be shorter than the child count.
std::vector<layout_member_t> layout_members(const children_t& children) {
  std::vector<layout_member_t> members;
  for (uint32_t i = 0; i < children.count(); ++i) {
    const typeinfoex_t& child = children[i];
    try {
      const udt_child_t kind = classify_member_child(child);
      if (kind != udt_child_t::member && kind != udt_child_t::bit_field) continue;
      const bool bit_field = kind == udt_child_t::bit_field;
      // A bit field takes its unit's room: a member of another alternative may lie there.
      members.push_back({child.SymIndex, child.Offset, !bit_field && is_unsized_array(child) ? 0 : TypeSize(child),
                         bit_field, bit_field ? child.BitPosition : 0});
    } catch (const std::exception&) {
    }
  }
  return members;
}

// A bit field at position 0 passes whatever its length; one at position 3 throws.
void refuse_bit_field_position(const typeinfoex_t& child) {
  if (child.BitPosition != 0)
    throw fmt_exception("cannot add bit field member due to Zelk limitation (BitPosition=%lu Length=%I64u)",
                        child.BitPosition, child.Length);
}

void fetch_member_type(const typeinfoex_t& child, typeinfoex_t& type_record, const char* what) {
  if (child.TypeId == 0 || !get_type_info_one(child.TypeId, type_record))
    throw std::logic_error(std::string("no type for member (") + what + ")");
}

} // namespace ImageHlp
