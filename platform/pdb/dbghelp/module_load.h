// Loading a module into a session: an executable through the PDB its CodeView record names, or
// a PDB opened directly.
#pragma once

#include <cstdint>

#include "dbghelp/session.h"

namespace zelk::dbghelp {

// The base the module was loaded at, or 0 with the last error: 2 no such file or no matching
// PDB, 87 a .pdb without base or size, 13 a damaged PDB, 11 not an executable, 0 already loaded.
uint64_t load_module(Session& session, const char* image, uint64_t base, uint32_t size);

bool unload_module(Session& session, uint64_t base);

}  // namespace zelk::dbghelp
