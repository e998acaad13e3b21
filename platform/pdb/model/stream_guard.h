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
// Whether LLVM may read a stream at all: it is in the directory, its blocks cover its size and
// every one of them lies in the file. The size 0xFFFFFFFF marks a stream that is not there, yet
// LLVM reads it as four gigabytes without a block behind them.
bool stream_is_readable(llvm::pdb::PDBFile& file, uint32_t stream);
// The same for a stream the info stream's map names ("/names"); false when it names none.
bool named_stream_is_readable(llvm::pdb::PDBFile& file, const char* name);
// A TPI or IPI stream (2 or 4): record count and the hash adjusters of its hash stream.
bool type_stream_is_sane(llvm::pdb::PDBFile& file, uint32_t stream);
// The injected-source header block (a named stream).
bool injected_sources_are_sane(llvm::pdb::PDBFile& file, uint32_t stream);

}  // namespace zelk::pdb
