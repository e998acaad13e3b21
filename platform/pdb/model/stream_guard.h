// Checks of the structures that LLVM 14's readers would trust too far, done on the raw bytes
// before the reader sees them: HashTable::load sizes its buckets by a capacity read from the
// file and writes at bit positions read from the file, and TpiStream::reload sizes a cache by
// the header's index range. A stream that fails a check is not handed to LLVM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace llvm::pdb {
class PDBFile;
}

namespace zelk::pdb {

// The superblock against the size of the file: LLVM sizes its map of free blocks by the block
// count, whatever the file holds. Empty when LLVM may read it, else why it may not.
std::string superblock_fault(const uint8_t* data, size_t size);
// The PDB info stream (1) and its named-stream map.
bool info_stream_is_sane(llvm::pdb::PDBFile& file);
// Whether LLVM may read a stream at all: it is in the directory, its blocks cover its size and
// every one of them lies in the file. The size 0xFFFFFFFF marks a stream that is not there, yet
// LLVM reads it as four gigabytes without a block behind them.
bool stream_is_readable(llvm::pdb::PDBFile& file, uint32_t stream);
// The same for a stream the info stream's map names ("/names"); false when it names none.
bool named_stream_is_readable(llvm::pdb::PDBFile& file, const char* name);
// The streams of the DBI stream's optional debug header that LLVM's DBI reader reads as it
// loads (section headers, FPO records, new frame data) and may not. A stream of no bytes is
// one of them: LLVM reads even nothing from its first block.
struct UnreadableDbiStream {
  uint16_t kind = 0;    // llvm::pdb::DbgHeaderType
  uint16_t stream = 0;
  uint32_t entry = 0;   // where the debug header names it, in the DBI stream
};
std::vector<UnreadableDbiStream> unreadable_dbi_streams(llvm::pdb::PDBFile& file);
// A TPI or IPI stream (2 or 4): record count and the hash adjusters of its hash stream.
bool type_stream_is_sane(llvm::pdb::PDBFile& file, uint32_t stream);
// The injected-source header block (a named stream).
bool injected_sources_are_sane(llvm::pdb::PDBFile& file, uint32_t stream);

}  // namespace zelk::pdb
