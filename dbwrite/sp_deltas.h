// Stack-pointer changes after calls of functions that pop their own arguments.
#pragma once

#include <cstdint>

// Largest purged-bytes count taken: what `ret imm16` can pop.
constexpr uint32_t max_purged_bytes = 0xFFFF;

// The pass over the imports (named "word@N"): x86 only. False when not x86 or cancelled.
bool fix_sp_deltas();
// Records that the function at ea pops `purged` bytes, adds +purged after every call of it
// (through import thunks too). Counts of 0 or above max_purged_bytes are ignored.
void set_purged_bytes(uint32_t ea, uint32_t purged);
