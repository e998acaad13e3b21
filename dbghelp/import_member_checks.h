// The checks both structure fillers make on a member child before they use it.
#pragma once

#include <cstdint>
#include <vector>

#include "dbghelp/typeinfo_record.h"
#include "dbwrite/flattened_union.h"
#include "dbwrite/udt_child_kind.h"

namespace ImageHlp {

// The child's kind (a data member of the layout is a member or a bit field); throws for a
// child without an index and for a tag or data kind that has no place in a structure.
udt_child_t classify_member_child(const typeinfoex_t& child);
// The layout members (the children classified member or bit field) in DbgHelp's order; a
// child the classification refuses is left out, as the fillers leave it out. A bit field's
// size is not given (0).
std::vector<layout_member_t> layout_members(const children_t& children);

// Throws for a bit field that does not start at bit 0: the host has no bit-field members.
void refuse_bit_field_position(const typeinfoex_t& child);
// Fills type_record with the child's type; throws "no type for member (what)" without one.
void fetch_member_type(const typeinfoex_t& child, typeinfoex_t& type_record, const char* what);

} // namespace ImageHlp
