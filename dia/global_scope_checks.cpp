// The checks on the PDB's global scope before anything is written: architecture and age.
#include <ostream>

#include "dia/state/load_result.h"
#include "dia/state/loader_state.h"
#include "dia/own_load.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/target_database.h"
#include "plugin/glue/ui_requests.h"

namespace DIA {

// Needs an open session. Without one, or without a readable global scope, it returns quietly and
// the load goes on unchecked.
void CheckPdbMachine(DiaSymbol& global_scope) {
  com_ptr_holder_t<IDiaSymbol> scope;
  if (!dia_session || dia_session->get_globalScope(&scope) != S_OK) return;
  if (!global_scope.load_properties(scope)) return;
  const uint32_t machine = global_scope.machineType;
  // Only the low 16 bits of the database's machine type are compared.
  if (static_cast<uint16_t>(target_machine_type()) != machine) {
    const int32_t answer = prompt_yes_no(
        0, "AUTOHIDE REGISTRY\nHIDECANCEL\nPDB architecture(%s) mismatch to Zelkbase processor type, are you sure to import?",
        global_scope.machine_type_name());
    // Anything but a yes ends the load; both roads call this before they store types.
    if (answer <= 0) throw load_result::ended_early;
  }
  if (machine != machine_type_i386 && machine != machine_type_ia64)
    message_stream << "[PDB] " << "WARNING: untested program architecture (" << global_scope.machine_type_name() << ")"
                   << std::endl;
  if (global_scope.age > 1)
    message_stream << "[PDB] " << "WARNING: program database age >1 (" << global_scope.age
                   << ") --> caching of old types probable" << std::endl;
}

// The sum is taken in 32 bits: base 0x400000 and rva 0x1000 give 0x401000. LoadOwn sets
// module_base before its passes use this.
uint32_t ModuleAddress(uint32_t rva) { return static_cast<uint32_t>(module_base) + rva; }

} // namespace DIA
