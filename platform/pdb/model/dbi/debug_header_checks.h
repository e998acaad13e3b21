// The streams of the DBI stream's optional debug header that LLVM's DBI reader reads as it
// loads (section headers, FPO records, new frame data) and may not. A stream of no bytes is
// one of them: LLVM reads even nothing from its first block.
#pragma once

#include <cstdint>
#include <vector>

namespace llvm::pdb {
class PDBFile;
}

namespace zelk::pdb {

struct UnreadableDbiStream {
  uint16_t kind = 0;    // llvm::pdb::DbgHeaderType
  uint16_t stream = 0;
  uint32_t entry = 0;   // where the debug header names it, in the DBI stream
};
std::vector<UnreadableDbiStream> unreadable_dbi_streams(llvm::pdb::PDBFile& file);

}  // namespace zelk::pdb
