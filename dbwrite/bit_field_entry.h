// The entry of a bit-field member in a structure's type string: a byte for the declared base
// type, then the width and signedness.
#pragma once

#include <cstdint>

#include "dbwrite/type_string.h"

// Appends the entry for a bit field of that many bits of a base type (BaseType code and
// byte length). Throws logic_error for a type or size no bit field has, out_of_range for a
// width the encoding cannot hold; body is unchanged then.
void append_bit_field(type_string_t& body, uint32_t base_type, uint64_t type_length, uint32_t bits);
