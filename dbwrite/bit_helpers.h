// Bit helpers for sizes and alignments of structures and enumerations.
#pragma once

#include <cstdint>

// The highest set bit as a mask; 0 for 0.
uint32_t highest_bit(uint32_t value);
// Index 63..0 of the highest set bit; -1 for 0.
int8_t highest_bit_index64(uint64_t value);
// The smallest power of two not below the value (below 2^32); 0 for 0.
uint64_t round_up_pow2(uint64_t value);
// The size code of an enumeration's library head (ORed into 0x80) for its byte size.
uint8_t enum_size_code(uint64_t size);
