// Making the function of a PDB procedure over its code, without losing the one it cuts.
//
// A procedure of the PDB may start inside a function the host made earlier: the host's flow
// ran on past a call that never returns or a tail jump, or an earlier procedure swallowed the
// code that follows it. The function covering the address is removed so that the new one can
// be made; the one removed is then made again from its own start, now bounded by the new
// function, so that no function made once is left out. Inside the procedure's length the PDB
// wins over the host's guesses: what the flow misses is code of the function all the same.
#pragma once

#include <cstdint>

// Makes a function at address, the function covering it removed first and made again at its
// start with its flags afterwards. The host follows the flow from address; with a size (never
// past the segment's end) the function then spans at least that many bytes, every byte of them
// no item holds made an instruction, and a function the host guessed inside them goes. A
// function already starting at address is only widened so. True when a new function was made.
bool make_function_over_code(uint32_t address, uint64_t size);
