#include "dbwrite/arg_location.h"

namespace {
// A register number must fit in 7 bits after the +1; anything else would wrap into
// another register (or into "no location"), so it is no location at all.
constexpr int32_t max_register = 0x7E;
bool fits(int32_t reg) { return reg >= 0 && reg <= max_register; }
}  // namespace

uint16_t make_arg_location(int32_t first, int32_t second) {
  if (!fits(first)) return 0;
  uint16_t word = static_cast<uint16_t>(first + 1);
  if (second >= 0) {
    if (!fits(second)) return 0;
    word |= static_cast<uint16_t>((second + 1) << 8);
  }
  return word;
}
