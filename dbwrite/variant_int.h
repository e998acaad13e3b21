// The value of an integer VARIANT (enumeration constants).
#pragma once

#include <cstdint>

#include "win32/com.h"

// Signed types are sign-extended, unsigned ones zero-extended; any other type, and any
// by-reference or array VARIANT, gives 0.
int64_t variant_to_int64(const VARIANT& v);
