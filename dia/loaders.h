// The DIA back-end's loaders, called by the run entry.
#pragma once

#include <cstdint>

namespace DIA {
// Imports the PDB of the database's input file (run 0; run 1 with automatic set).
// 0 done, 1 ended early, 2 declined or interrupted, negative a failure (see the run entry).
int32_t LoadOwn(bool automatic);
// Imports the named types of a PDB the user picks (run 2).
int32_t LoadForeign();
} // namespace DIA
