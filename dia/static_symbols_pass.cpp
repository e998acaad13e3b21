// The static symbols of the own PDB applied at their addresses, their names deferred, and
// the totals line of the types store and of this pass.
#include <ostream>

#include "dbwrite/loader_counters.h"
#include "dia/apply_symbol.h"
#include "dia/own_load.h"
#include "dia/state/load_result.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"

namespace DIA {

void ApplyStaticSymbols(own_load_t& load) {
  if (!load.static_symbols.empty()) {
    show_wait_box(wait_box_depth, "Creating static symbols...");
    message_stream << "[PDB] " << "Creating static symbols...";
    DiaSymbol record;
    for (static_symbol_t& kept : load.static_symbols) {
      if (user_cancelled()) throw load_result::ended_early;
      kept.fill(record);
      const com_ptr_holder_t<IDiaSymbol> live = record.fetch_symbol();
      // The frames pass walks the same function's scope again: the block found here spares it
      // the search.
      uint32_t scope_block = 0;
      ApplySymbol(live, record, &load.static_names, &scope_block);
      if (kept.function_place != 0) load.function_symbols.set_scope_block(kept.function_place, scope_block);
    }
    load.static_symbols.clear();
    message_stream << "done" << std::endl;
    close_wait_box(wait_box_depth);
  }
  post_totals({{struct_count, struct_noun}, {enum_count, enum_noun}, {typedef_count, typedef_noun},
               {typeinfo_count, typeinfo_noun}, {data_count, data_noun}, {function_count, function_noun},
               {named_count, symbol_named_noun}});
}

} // namespace DIA
