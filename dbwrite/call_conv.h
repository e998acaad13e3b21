// CodeView calling conventions, and how the host's function types write them.
#pragma once

#include <cstdint>

// True for the far conventions: C, Pascal, fast, std and sys.
bool is_far_call_conv(uint32_t call_conv);

// A convention in a host function type: the distance bits of the function byte, and the
// calling-convention nibble of the byte after it.
struct host_call_conv_t {
  uint8_t distance;
  uint8_t nibble;
};
// Generic takes the database's own convention; one the host has no nibble for is unknown.
host_call_conv_t host_call_conv(uint32_t call_conv);
