/*
 * Loads one PDB into a DbgHelp session held for the object's lifetime and answers queries about
 * its symbols. The session is keyed by the shared process handle, and base_ is both the module's
 * address and the sign that loading worked.
 */
#include "dbghelp_access.h"

// the DbgHelp face's own test binding: the entry points bound by name, the callback, children
#include "../../platform_pdb_dbghelp/face_support.h"

namespace zelk::test {

using face_test::api;
using face_test::process;

DbghelpPdb::DbghelpPdb(const std::string& pdb) {
  if (!api().SymInitialize || !api().SymInitialize(process, nullptr, FALSE)) return;
  base_ = api().SymLoadModule64(process, nullptr, pdb.c_str(), nullptr, face_test::image_base, face_test::pdb_size);
  // Undone here because the destructor skips cleanup when base_ is zero.
  if (!base_) api().SymCleanup(process);
}

DbghelpPdb::~DbghelpPdb() {
  if (!base_) return;
  api().SymUnloadModule64(process, base_);
  api().SymCleanup(process);
}

std::vector<FaceSymbol> DbghelpPdb::scope_locals(uint32_t rva) {
  IMAGEHLP_STACK_FRAME frame{};
  frame.InstructionOffset = base_ + rva;
  // the context already set is refused without an error: it stays
  api().SymSetContext(process, &frame, nullptr);
  std::vector<face_test::Seen> seen;
  // With a zero base and no mask, DbgHelp enumerates the locals of the context set above, so that
  // call must come first.
  api().SymEnumSymbols(process, 0, nullptr, face_test::collect, &seen);
  std::vector<FaceSymbol> out;
  for (const face_test::Seen& s : seen)
    out.push_back({s.name, s.info.Index, s.info.Scope, s.info.Flags, s.info.Register, s.info.Address});
  return out;
}

std::vector<uint32_t> DbghelpPdb::children(uint32_t id) {
  std::vector<ULONG> ids = face_test::children(base_, id);
  return std::vector<uint32_t>(ids.begin(), ids.end());
}

std::optional<uint32_t> DbghelpPdb::tag(uint32_t id) {
  int64_t t = face_test::dword_info(base_, id, TI_GET_SYMTAG);
  // The 64-bit result keeps a negative failure apart from any 32-bit tag.
  if (t < 0) return std::nullopt;
  return static_cast<uint32_t>(t);
}

}  // namespace zelk::test
