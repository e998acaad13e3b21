// Paths of the DIA loaders: the PDB beside an executable, and the engine's wide form.
#pragma once

#include <cstddef>

#include "win32/types.h"

namespace DIA {

constexpr std::size_t path_size = 260;

// Into pdb (path_size bytes): the input path with its extension replaced by "pdb" (added
// when the base name has none).
void MakePdbPath(const char* input, char* pdb);
// The path in wide characters, at most path_size of them (empty when longer), by the
// byte-preserving form of file paths (win32::utf16_from_path): a path is bytes, not text of
// the code page, and the engine must reach the very file.
void WidePath(const char* path, OLECHAR (&wide)[path_size]);

} // namespace DIA
