// Alignment padding: the bytes compilers and linkers put between functions (int3 runs, the
// nop forms, `lea esi, [esi+0]`, `mov edi, edi`). They belong to no function: a function
// made by following its flow ends at its last instruction that is not padding.
#pragma once

#include "zelk/host_code.h"

namespace zelk::code {

// True when the decoded instruction is one that does nothing but fill space.
bool is_alignment_padding(const host_decoded_insn_t& insn);

// The end of the items of [start, end) without the padding instructions at their tail;
// start when nothing else is there.
ZELK_HOST_API address_t end_before_padding(address_t start, address_t end);

}  // namespace zelk::code
