// Whether the value of an enumeration constant survives the host's 32-bit constants.
#pragma once

#include "win32/com.h"

// True unless the VARIANT holds a 64-bit integer outside what 32 bits can give back, read
// either as signed or as unsigned (-2^31 .. 2^32 - 1).
bool constant_fits_32_bits(const VARIANT& value);
