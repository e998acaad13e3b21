// A converted type handed to the host at an address, whichever reader built it.
#pragma once

#include <cstdint>

#include "dbwrite/type_string.h"

// An item in a segment of external definitions is the import's pointer to what the symbol
// is: it gets a pointer to the type. True when the host applied it.
bool apply_built_type(uint32_t address, type_string_t& type, const fields_string_t& fields);
