// The local frame size of an x86 function, from its prologue.
#pragma once

#include <cstdint>

#include "zelk/host_records.h"

// Bytes of locals the prologue allocates (a lowering of ESP, or the size loaded into EAX for
// the stack-probe routine), else the host's locals size. Null: invalid_argument.
uint32_t get_frame_size(const host_function_record_t* pfn);
