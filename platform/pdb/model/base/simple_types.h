// The simple types CodeView numbers below 0x1000: their basic type and length.
#pragma once

#include <cstdint>

namespace zelk::pdb {

// False for a kind CodeView does not define.
bool simple_type_basic(uint32_t kind, uint8_t& basic, uint64_t& length);
uint64_t simple_pointer_size(uint32_t mode);

}  // namespace zelk::pdb
