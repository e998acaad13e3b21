// Making the function of a PDB procedure over its code, without losing the one it cuts.
//
// A procedure of the PDB may start inside a function the host made earlier: the host's flow
// ran on past a call that never returns or a tail jump, or an earlier procedure swallowed the
// code that follows it. The function covering the address is removed so that the new one can
// be made; the one removed is then made again from its own start, now bounded by the new
// function, so that no function made once is left out.
#pragma once

#include <cstdint>

// Makes a function at address unless one starts there: the function covering it is removed,
// the code over size bytes (never past the segment's end) is made instructions, the host
// finds the end, and the function removed is made again at its start with its flags. True
// when the new function was made; a function already starting there gives false.
bool make_function_over_code(uint32_t address, uint64_t size);
