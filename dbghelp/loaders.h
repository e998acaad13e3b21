// The DbgHelp back-end's loaders, called by the run entry when DIA failed.
#pragma once

#include <cstdint>

namespace ImageHlp {
// Imports the PDB of the database's input file (run 0; run 1 with ask set).
int32_t LoadOwn(bool ask);
// Imports the named types of a PDB the user picks (run 2).
int32_t LoadForeign();
} // namespace ImageHlp
