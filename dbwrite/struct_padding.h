// A host structure ends with its last member, a PDB type with its length: the padding after
// the last member (and an empty class's one byte) becomes an anonymous byte member, so that
// the structure is as large as the type wherever it is embedded or applied.
#pragma once

#include <cstdint>

#include "zelk/host_records.h"

// Nothing when the structure is already that large, or the length is beyond 32 bits.
void pad_struct_to_length(host_struct_record_t* s, uint64_t length);
