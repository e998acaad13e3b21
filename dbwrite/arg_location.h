// Where a function argument or result lives: one register, a pair, or nowhere.
// Bits 0-6: first register + 1 (0 = no location); bits 8-14: second register + 1 (0 = single).
// In a pair the first register holds the low half (EDX:EAX is first EAX, second EDX).
#pragma once

#include <cstdint>

uint16_t make_arg_location(int32_t first, int32_t second);

struct arg_location_t {
  uint16_t word = 0;

  arg_location_t() = default;
  arg_location_t(int32_t first, int32_t second) : word(make_arg_location(first, second)) {}

  uint8_t low() const { return word & 0x7F; }
  uint8_t high() const { return (word >> 8) & 0x7F; }
};
