// DIA::AddUdtMembers: the members of a PDB structure, class or union added to a host structure.
#pragma once

#include <cstdint>

#include "dia/com_holders.h"
#include "dia/dia_symbol.h"
#include "zelk/host_records.h"

namespace DIA {

// Adds the data members, the virtual-table pointer and the flattened bases (names prefixed
// "Base::") at base_offset + their offsets, imports nested types, and applies static
// children for the own PDB. A child that cannot be added marks the structure "incomplete".
// True when the UDT has no children or one of them contributed; false for a null argument,
// a UDT under construction further up, a failed enumeration, or nothing added.
bool AddUdtMembers(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, host_struct_record_t* sptr,
                   int32_t base_offset = 0, const char* prefix = nullptr);

} // namespace DIA
