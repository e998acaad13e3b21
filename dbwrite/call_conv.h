// CodeView calling conventions.
#pragma once

#include <cstdint>

// True for the far conventions: C, Pascal, fast, std and sys.
bool is_far_call_conv(uint32_t call_conv);
