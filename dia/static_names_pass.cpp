// The names the static symbols deferred, set last, once every item stands.
#include <ostream>

#include "dbwrite/address_name.h"
#include "dbwrite/loader_counters.h"
#include "dia/own_load.h"
#include "dia/state/load_result.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"

namespace DIA {

void ApplyStaticNames(own_load_t& load) {
  named_count = 0;
  if (load.static_names.empty()) return;
  show_wait_box(wait_box_depth, "Applying static names...");
  message_stream << "[PDB] " << "Applying static names..." << std::endl;
  for (const auto& [address, name] : load.static_names) {
    if (user_cancelled()) throw load_result::ended_early;
    if (set_address_name(address, name.c_str())) ++named_count;
  }
  load.static_names.clear();
  post_totals({{named_count, global_name_noun}});
  close_wait_box(wait_box_depth);
}

} // namespace DIA
