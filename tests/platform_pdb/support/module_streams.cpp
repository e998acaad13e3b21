/*
 * Opens the PDB with LLVM's native reader, walks the DBI module list and lends each loaded stream
 * to the callback. The stream is a local of the loop, so the callback must not keep the reference.
 */
#include "module_streams.h"

#include <memory>

#include <llvm/DebugInfo/PDB/Native/DbiModuleList.h>
#include <llvm/DebugInfo/PDB/Native/DbiStream.h>
#include <llvm/DebugInfo/PDB/Native/NativeSession.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>

namespace zelk::test {

bool for_each_module_stream(const std::string& pdb, const std::function<void(llvm::pdb::ModuleDebugStreamRef&)>& each,
                            std::string* why) {
  std::unique_ptr<llvm::pdb::IPDBSession> session;
  if (auto err = llvm::pdb::NativeSession::createFromPdbPath(pdb, session)) {
    // An `llvm::Error` must be consumed before it is destroyed, or LLVM builds with checks enabled
    // abort.
    llvm::consumeError(std::move(err));
    if (why) *why = "cannot open " + pdb;
    return false;
  }
  llvm::pdb::PDBFile& file = static_cast<llvm::pdb::NativeSession&>(*session).getPDBFile();
  auto dbi = file.getPDBDbiStream();
  if (!dbi) {
    llvm::consumeError(dbi.takeError());
    if (why) *why = "no DBI stream in " + pdb;
    return false;
  }
  const llvm::pdb::DbiModuleList& modules = dbi->modules();
  for (uint32_t i = 0; i < modules.getModuleCount(); ++i) {
    llvm::pdb::DbiModuleDescriptor d = modules.getModuleDescriptor(i);
    // 0xFFFF marks a module without a debug stream.
    if (d.getModuleStreamIndex() == 0xFFFF) continue;
    llvm::pdb::ModuleDebugStreamRef stream(d, file.createIndexedStream(d.getModuleStreamIndex()));
    if (auto err = stream.reload()) {
      llvm::consumeError(std::move(err));
      // One unreadable module is skipped and doesn't turn the result false.
      continue;
    }
    each(stream);
  }
  return true;
}

}  // namespace zelk::test
