// The line numbers of a PDB's line records that name no line of the source, the same
// whichever reader found them: 0, which compilers write for code that belongs to no line, and
// the markers of hidden code, "always step into" 0xFEEFEE and "never step into" 0xF00F00.
// Every other number is a line, also one above 0xF00000: #line may set any up to 0xFFFFFF.
#pragma once

#include <cstdint>

// One of the two markers of hidden code.
bool is_hidden_line_number(uint32_t number);

// A number that names a line of the source: neither 0 nor a marker.
bool is_source_line_number(uint32_t number);
