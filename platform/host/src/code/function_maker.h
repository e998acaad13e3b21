// Making and deleting functions.
#pragma once

#include "zelk/host_types.h"

namespace zelk::functions {

// Makes a function at start (an instruction is made there when needed). end NO_ADDRESS: the
// end is found by following the code flow from start (instructions are made on the way);
// the function spans the instructions reached, in address order, up to the first gap of
// more than 64 bytes between them, and stops where the next function begins. An end given must leave the range free of
// other functions. Returns 1 on success, 0 on failure.
int make_function(address_t start, address_t end);

// Makes the function starting at start span at least [start, end): the functions that start
// inside the range go, the end moves up to end when it lies below, and every byte of the range
// that no item holds is made an instruction (the items there, jump tables and the code
// reached, stay). False when no function starts at start or end is not above it.
bool cover_range(address_t start, address_t end);

// Deletes the function covering ea with its frame; false when there is none.
bool delete_function(address_t ea);

}  // namespace zelk::functions
