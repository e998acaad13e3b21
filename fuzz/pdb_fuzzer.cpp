// libFuzzer target over the PDB engine: open the input as a PDB, then walk everything the DIA
// face offers (tables, symbols, children, lookups, lines, frames). Built by hand with
// fuzz/build.sh (clang-14, -fsanitize=fuzzer,address); not part of the CI build.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dia/engine.h"
#include "model/pdb_model.h"
#include "walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelk::pdb::OpenResult r = zelk::pdb::PdbModel::open_bytes(data, size, "fuzz.pdb");
  if (!r.model) return 0;
  IDiaSession* session = nullptr;
  if (zelk::dia::make_session(std::shared_ptr<zelk::pdb::PdbModel>(std::move(r.model)), &session) != S_OK)
    return 0;
  zelk::inspect::walk_session(session, 2000);
  session->Release();
  return 0;
}
