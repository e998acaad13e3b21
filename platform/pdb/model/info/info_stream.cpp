/*
 * Fills an Identity from LLVM's info stream object, but only after info_stream_is_sane has
 * accepted the raw bytes.
 */
#include "model/info/info_stream.h"

#include <cstring>

#include <llvm/DebugInfo/PDB/Native/InfoStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>

#include "model/info/info_checks.h"

namespace zelk::pdb {

bool read_info_stream(llvm::pdb::PDBFile& file, const std::string& path, Identity& identity, std::string& why) {
  if (!info_stream_is_sane(file)) {
    why = "the PDB info stream is damaged";
    return false;
  }
  auto info = file.getPDBInfoStream();
  if (!info) {
    why = llvm::toString(info.takeError());
    return false;
  }
  // Nothing is written to identity before both failure exits are passed, so a false return leaves
  // the caller's values unchanged.
  identity.path = path;
  llvm::codeview::GUID g = info->getGuid();
  std::memcpy(identity.guid.bytes, g.Guid, 16);
  identity.age = info->getAge();
  identity.signature = info->getSignature();
  return true;
}

}  // namespace zelk::pdb
