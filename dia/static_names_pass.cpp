// The names the static symbols deferred, set last, once every item stands; the names of code
// and of import slots before the host's analysis reads them.
#include <cstring>
#include <ostream>

#include "dbwrite/address_name.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/names_in_address_order.h"
#include "dia/own_load.h"
#include "dia/state/load_result.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"

namespace DIA {

namespace {

// Names this long are cut and warned about: that is left to the static-names pass, once.
constexpr size_t truncated_name_length = 512;

} // namespace

void ApplyCodeNames(const own_load_t& load) {
  for (const auto& [address, name] : names_in_address_order(load.static_names)) {
    if (std::strlen(name) >= truncated_name_length) continue;
    if (names_code_or_import(address)) set_address_name(address, name);
  }
}

void ApplyStaticNames(own_load_t& load) {
  named_count = 0;
  if (load.static_names.empty()) return;
  show_wait_box(wait_box_depth, "Applying static names...");
  message_stream << "[PDB] " << "Applying static names..." << std::endl;
  for (const auto& [address, name] : names_in_address_order(load.static_names)) {
    if (user_cancelled()) throw load_result::ended_early;
    if (set_address_name(address, name)) ++named_count;
  }
  load.static_names.clear();
  post_totals({{named_count, global_name_noun}});
  close_wait_box(wait_box_depth);
}

} // namespace DIA
