// The auto-analysis as a session runs it: from the entry points until nothing is queued.
#include "core/database.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_session.h"

// The analysis is another part of the host; bound weakly so the core links alone.
extern "C" {
int host_create_insn(ea_t ea) __attribute__((weak));
int host_add_function(ea_t ea, ea_t end) __attribute__((weak));
bool host_wait_for_analysis(void) __attribute__((weak));
}

namespace zelk {

ZELK_HOST_API bool analyze_database() {
  if (!host_create_insn || !host_wait_for_analysis) return true;
  // An entry point starts a function (where its code decodes).
  for (const EntryPoint& e : db().entries())
    if (!(host_add_function && host_add_function(e.ea, BADADDR))) host_create_insn(e.ea);
  return host_wait_for_analysis();
}

}  // namespace zelk
