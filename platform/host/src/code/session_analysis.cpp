// The auto-analysis as a session runs it: from the entry points until nothing is queued.
#include "database/database.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_session.h"

namespace zelk {

ZELK_HOST_API bool analyze_database() {
  // An entry point starts a function (where its code decodes).
  for (const EntryPoint& e : db().entries()) host_queue_function(e.ea);
  return host_wait_for_analysis();
}

}  // namespace zelk
