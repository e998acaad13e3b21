// What the host needs to create a typed item from a DbgHelp type record: data flags, operand
// information and byte size.
#pragma once

#include <cstdint>

#include "dbghelp/typeinfo_record.h"
#include "zelk/host_records.h"

namespace ImageHlp {

// Item flags for data of the type; 0 when none can be given.
uint32_t TypeFlags(const typeinfoex_t& type);
// Fills info and returns it, or null when the type calls for no operand information.
host_operand_info_t* TypeOperandInfo(const typeinfoex_t& type, host_operand_info_t* info, uint32_t ea);
// Byte size of a type or of a typed symbol; 0 when none is found.
uint64_t TypeSize(const typeinfoex_t& record);

} // namespace ImageHlp

// Size flags of the data-pointer size for the pointer-type word, with the offset representation.
uint32_t pointer_data_flags(uint32_t pointer_type);
