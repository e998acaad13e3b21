// The static symbols of the own PDB applied at their addresses, their names deferred, and
// the totals line of the types store and of this pass.
#include <ostream>

#include "dbwrite/loader_counters.h"
#include "dia/apply_symbol.h"
#include "dia/own_load.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"

namespace DIA {

void ApplyStaticSymbols(own_load_t& load) {
  if (!load.static_symbols.empty()) {
    show_wait_box(wait_box_depth, "Creating static symbols...");
    message_stream << "[PDB] " << "Creating static symbols...";
    for (const DiaSymbol& record : load.static_symbols.get<1>()) {
      if (user_cancelled()) throw 1;
      const com_ptr_holder_t<IDiaSymbol> live = record.fetch_symbol();
      ApplySymbol(live, record, &load.static_names);
    }
    load.static_symbols.clear();
    message_stream << "done" << std::endl;
    close_wait_box(wait_box_depth);
  }
  post_message("%sTotal %u struct%s, %u enum%s, %u typedef%s, %u typeinfo%s set, %u data type%s created, %u function%s "
               "created, %u symbol%s named\n",
               "[PDB] ", struct_count, plural_suffix(struct_count), enum_count, plural_suffix(enum_count), typedef_count,
               plural_suffix(typedef_count), typeinfo_count, plural_suffix(typeinfo_count), data_count,
               plural_suffix(data_count), function_count, plural_suffix(function_count), named_count,
               plural_suffix(named_count));
}

} // namespace DIA
