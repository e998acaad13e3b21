/*
 * Range-checks only the 64-bit VARIANT kinds; other kinds pass.
 */
#include "dbwrite/enum_constant_value.h"

#include <cstdint>

bool constant_fits_32_bits(const VARIANT& value) {
  switch (value.vt) {
  case VT_I8:
    // -1 and 0xFFFFFFFF both pass, 0x100000000 does not.
    return value.llVal >= INT32_MIN && value.llVal <= static_cast<int64_t>(UINT32_MAX);
  case VT_UI8:
    return value.ullVal <= UINT32_MAX;
  default:
    return true;
  }
}
