// The symbol handler's state: one session per process handle value, each with its search path,
// its modules keyed by base and its current scope; the option mask is process-wide.
//
// Every entry point looks its session and module up afresh and keeps a shared reference to the
// module's PDB model while it works, so a callback that re-enters the handler (or even unloads
// the module) cannot pull the state out from under an enumeration in progress.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbghelp/dbghelp.h"
#include "model/pdb_model.h"

namespace zelk::dbghelp {

// Win32 codes the handler reports beyond those of win32/types.h.
constexpr DWORD error_invalid_data = 13;
constexpr DWORD error_call_not_implemented = 120;

// A type as the answers about its symbols see it: the type they report (its modifiers
// stripped) and its length.
struct TypeShape {
  uint32_t reported = 0;
  uint64_t size = 0;
};

struct Module {
  std::shared_ptr<pdb::PdbModel> model;
  uint64_t base = 0;
  uint32_t size = 0;
  std::string image;     // as given to the load
  std::string pdb_path;  // the PDB opened
  // TI_GET_CHILDRENCOUNT of the types: every query of a type's symbols asks it again, and a
  // type's count never changes. One entry per type asked, so bounded by the type stream.
  mutable std::unordered_map<uint32_t, uint32_t> type_child_counts;
  // The shapes of the types symbols name: the locals of a large program's many thousands of
  // functions share a few hundred types. One entry per type asked.
  mutable std::unordered_map<uint32_t, TypeShape> type_shapes;
};
using ModulePtr = std::shared_ptr<Module>;

struct Session {
  std::string search_path;
  std::map<uint64_t, ModulePtr> modules;
  // SymSetContext: the instruction offset last set, and the scope it selected (0: global).
  uint64_t context_offset = 0;
  ModulePtr context_module;
  uint32_t context_scope = 0;
  // The lexical parents of the scope last listed, by id: the callbacks of a scope listing ask
  // SymGetScope of each symbol they get, answered here without a second decode.
  std::weak_ptr<Module> listed_scope_module;
  std::vector<std::pair<uint32_t, uint32_t>> listed_scope_parents;
  // SymGetLineFromAddr64 hands out a pointer to the file name: it lives here.
  std::string line_file_name;
};

DWORD options();
DWORD set_options(DWORD mask);

// The session of a handle, null (with ERROR_INVALID_HANDLE) when there is none.
Session* find_session(HANDLE process);
// Creates or resets the session of a handle.
Session& open_session(HANDLE process, const char* search_path);
bool close_session(HANDLE process);

// The module loaded at base (compared after zero extension of a 32-bit base); null with
// ERROR_MOD_NOT_FOUND when there is none.
ModulePtr find_module(Session& session, uint64_t base);
// The module whose [base, base + size) holds the address; null when none does.
ModulePtr module_at(Session& session, uint64_t address);

// The report of the last module load that found no PDB (empty after a successful load).
const std::string& last_load_report();
void set_load_report(std::string text);

}  // namespace zelk::dbghelp
