// Checks of the PDB info stream and the streams its map names, before LLVM reads them.
#pragma once

#include <cstdint>

namespace llvm::pdb {
class PDBFile;
}

namespace zelk::pdb {

// The PDB info stream (1) and its named-stream map.
bool info_stream_is_sane(llvm::pdb::PDBFile& file);
// The injected-source header block (a named stream).
bool injected_sources_are_sane(llvm::pdb::PDBFile& file, uint32_t stream);

}  // namespace zelk::pdb
