// DIA::SetMemberType: the type of a DIA symbol set on a structure or frame member.
#pragma once

#include <cstdint>

#include "dia/com_holders.h"
#include "dia/dia_symbol.h"
#include "zelk/host_records.h"

namespace DIA {

// True when the host took the type (host_flag is passed on to it); the member's field names
// are then stored in its node (index 0x3001, tag 'S') or removed from it. False for a null
// argument, a type that converts to nothing, a refusal or any failure.
bool SetMemberType(host_struct_record_t* sptr, host_member_record_t* mptr, const com_ptr_holder_t<IDiaSymbol>& symbol,
                   const DiaSymbol& record, uint8_t host_flag);
// The same for a live symbol alone (its record is loaded first).
bool SetMemberType(host_struct_record_t* sptr, host_member_record_t* mptr, const com_ptr_holder_t<IDiaSymbol>& symbol,
                   uint8_t host_flag);

} // namespace DIA
