// Where a UDT's child goes: the tests both structure walks make before they place it.
#pragma once

#include <cstdint>
#include <vector>

#include "dbwrite/flattened_union.h"
#include "dbwrite/udt_child_kind.h"
#include "dia/com_holders.h"
#include "dia/dia_symbol.h"

namespace DIA {

enum class data_member_place_t { elsewhere, this_relative, bit_field };

// elsewhere for a global or static member (applied as a static symbol, not a member);
// otherwise the member's location. Throws fmt_exception for any other data kind or location.
data_member_place_t DataMemberPlace(const DiaSymbol& record);

// What the structure walks make of a child (a thunk is skipped: any child at a static location
// is applied by its location). Throws fmt_exception for a tag that has no place in a UDT, and
// as DataMemberPlace does.
udt_child_t UdtChildKind(const DiaSymbol& record);

// A UDT's layout members (the data children DataMemberPlace places in it), in the engine's
// order; a child it refuses is left out, as the builders leave it out. A bit field's size is
// not given (0).
std::vector<layout_member_t> LayoutMembers(const com_ptr_holder_t<IDiaSymbol>& udt);

} // namespace DIA
