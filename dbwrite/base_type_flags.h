// Data flags of a PDB base type (its BaseType code and byte length), the same whichever
// reader found the type.
#pragma once

#include <cstdint>

#include "zelk/host_types.h"

// Characters as char data, integers as numbers, floats by size; 0 for no type or void.
item_flags_t base_type_flags(uint32_t base_type, uint64_t length);
