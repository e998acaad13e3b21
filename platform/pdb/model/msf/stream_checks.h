// Checks of the MSF container that LLVM 14's readers would trust too far, done on the raw
// bytes before the reader sees them. A stream that fails a check is not handed to LLVM; each
// stream's reader checks its own contents the same way (the *_checks headers in its folder).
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
// Whether LLVM may read a stream at all: it is in the directory, its blocks cover its size and
// every one of them lies in the file. The size 0xFFFFFFFF marks a stream that is not there, yet
// LLVM reads it as four gigabytes without a block behind them.
bool stream_is_readable(llvm::pdb::PDBFile& file, uint32_t stream);
// The same for a stream the info stream's map names ("/names"); false when it names none.
bool named_stream_is_readable(llvm::pdb::PDBFile& file, const char* name);
// Bytes [offset, offset + length) of a readable stream (clamped to its end).
bool stream_bytes(llvm::pdb::PDBFile& file, uint32_t stream, uint32_t offset, uint32_t length,
                  std::vector<uint8_t>& out);

}  // namespace zelk::pdb
