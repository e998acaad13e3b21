// The operand information of a pointer-sized item that holds an offset.
#pragma once

#include <cstdint>

#include "zelk/host_records.h"

// An offset of the address's default reference type, with no target and no base.
host_operand_info_t offset_operand_info(uint32_t ea);
