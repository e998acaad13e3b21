// Checks of the structures that LLVM 14's readers would trust too far, done on the raw bytes
// before the reader sees them: HashTable::load sizes its buckets by a capacity read from the
// file and writes at bit positions read from the file, and TpiStream::reload sizes a cache by
// the header's index range. A stream that fails a check is not handed to LLVM.
#pragma once

#include <cstdint>

namespace llvm::pdb {
class PDBFile;
}

namespace zelk::pdb {

// The PDB info stream (1) and its named-stream map.
bool info_stream_is_sane(llvm::pdb::PDBFile& file);
// A TPI or IPI stream (2 or 4): record count and the hash adjusters of its hash stream.
bool type_stream_is_sane(llvm::pdb::PDBFile& file, uint32_t stream);
// The injected-source header block (a named stream).
bool injected_sources_are_sane(llvm::pdb::PDBFile& file, uint32_t stream);

}  // namespace zelk::pdb
