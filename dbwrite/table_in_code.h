// Switch tables the compiler places inside a function's code, which the PDB marks with a
// static symbol of neither name nor type at the table's address: data, never instructions.
#pragma once

#include <cstdint>

// Makes the table at address data (the host reads its entries); false when none is there. The
// function holding it is made first: the symbol lies in its scope.
bool mark_table_in_code(uint32_t address);
