// Data flags of a scalar item of a given byte size.
#pragma once

#include <cstdint>

#include "zelk/host_types.h"

// byte, word, dword, qword, 16-byte or tbyte (the processor's size) data; 0 for any other size.
item_flags_t data_flags_for_size(uint64_t size);
