// Paths of the DIA loaders: the PDB beside an executable, and the engine's wide form.
#pragma once

#include <cstddef>

#include "win32/types.h"

namespace DIA {

constexpr std::size_t path_size = 260;

// Into pdb (path_size bytes): the input path with its extension replaced by "pdb" (added
// when the base name has none).
void MakePdbPath(const char* input, char* pdb);
// The path in wide characters of the current code page, at most path_size of them.
void WidePath(const char* path, OLECHAR (&wide)[path_size]);

} // namespace DIA
