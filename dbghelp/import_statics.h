// Static data members and thunks of a UDT applied at their addresses in the program, as
// both structure fillers do for the input file's own PDB.
#pragma once

#include "dbghelp/typeinfo_record.h"

namespace ImageHlp {

// A static data member: data item, type and name at its address (counted); nothing during a
// foreign import or outside the program. type_record is reused for the member's type.
void ApplyStaticMember(const typeinfoex_t& child, typeinfoex_t& type_record);
// A thunk: a function flagged as thunk, its prototype and its name (counted); nothing during
// a foreign import, outside the program or at an excluded address.
void ApplyThunk(const typeinfoex_t& child, typeinfoex_t& type_record);

} // namespace ImageHlp
