// The auto-analysis as a session runs it: from the entry points until nothing is queued.
#include "core/database.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_session.h"

// The analysis is another part of the host; bound weakly so the core links alone.
extern "C" {
void host_queue_function(address_t ea) __attribute__((weak));
bool host_wait_for_analysis(void) __attribute__((weak));
}

namespace zelk {

ZELK_HOST_API bool analyze_database() {
  if (!host_queue_function || !host_wait_for_analysis) return true;
  // An entry point starts a function (where its code decodes).
  for (const EntryPoint& e : db().entries()) host_queue_function(e.ea);
  return host_wait_for_analysis();
}

}  // namespace zelk
