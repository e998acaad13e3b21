// The PDB info stream: the PDB's identity, and the map of the streams it names.
#pragma once

#include <string>

#include "model/base/model_types.h"

namespace llvm::pdb {
class PDBFile;
}

namespace zelk::pdb {

// Checks the info stream and reads the PDB's GUID, age and signature into identity. False
// with why when the stream is damaged.
bool read_info_stream(llvm::pdb::PDBFile& file, const std::string& path, Identity& identity, std::string& why);

}  // namespace zelk::pdb
