// The check of a type stream's header before LLVM or the model reads it: TpiStream::reload
// sizes a cache by the header's index range, and the hash stream's adjusters are a hash table.
#pragma once

#include <cstdint>

namespace llvm::pdb {
class PDBFile;
}

namespace zelk::pdb {

// A TPI or IPI stream (2 or 4): record count and the hash adjusters of its hash stream.
bool type_stream_is_sane(llvm::pdb::PDBFile& file, uint32_t stream);

}  // namespace zelk::pdb
