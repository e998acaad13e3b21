// The debug streams of a PDB's modules, read straight through LLVM: what tests compare the
// engine's own reading with.
#pragma once

#include <functional>
#include <string>

#include <llvm/DebugInfo/PDB/Native/ModuleDebugStream.h>

namespace zelk::test {

// Calls each with the debug stream of every module that has one that loads. False, with
// why and no call, when the PDB or its DBI stream cannot be opened.
bool for_each_module_stream(const std::string& pdb, const std::function<void(llvm::pdb::ModuleDebugStreamRef&)>& each,
                            std::string* why = nullptr);

}  // namespace zelk::test
