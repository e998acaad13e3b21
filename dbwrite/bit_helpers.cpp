/*
 * Scans for the highest set bit from the top down, and derives power-of-two rounding and the
 * enumeration size code from it.
 */
#include "dbwrite/bit_helpers.h"

uint32_t highest_bit(uint32_t value) {
  for (uint32_t mask = 0x80000000u; mask != 0; mask >>= 1)
    if (value & mask) return mask;
  return 0;
}

int8_t highest_bit_index64(uint64_t value) {
  for (int8_t index = 63; index >= 0; --index, value <<= 1)
    if (value & 0x8000000000000000ull) return index;
  return -1;
}

uint64_t round_up_pow2(uint64_t value) {
  uint64_t h = highest_bit(static_cast<uint32_t>(value));
  // For 5 the highest bit is 4, so the result is 8; 4 comes back unchanged.
  return value == h ? h : 2 * h;
}

uint8_t enum_size_code(uint64_t size) {
  if (size == 0) return 0;
  const int bit = highest_bit_index64(size);
  if (bit >= 7) return static_cast<uint8_t>(bit & 7);
  // Sizes 1, 2, 4 and 8 give 1, 2, 3 and 4; 3 is no power of two and gives 0.
  return size == (uint64_t{1} << bit) ? static_cast<uint8_t>(bit + 1) : 0;
}
