// The store pass over the collected named types.
#include <ostream>

#include "dia/state/load_result.h"
#include "dia/symbol_lookups.h"
#include "dia/type_import.h"
#include "dia/types_container.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/ui_requests.h"

namespace DIA {

// Looks each live symbol up again by its id, since the import takes both symbol and record.
// Cancelling is tested before each import and leaves by exception, so "done" is then not written.
void CreateTypes(types_t& types) {
  message_stream << "[PDB] " << "Creating types...";
  for (const DiaSymbol& record : types.get<1>()) {
    if (user_cancelled()) throw load_result::ended_early;
    com_ptr_holder_t<IDiaSymbol> symbol = SymbolById(record.symIndexId);
    ImportType(symbol, record, false);
  }
  message_stream << "done" << std::endl;
}

} // namespace DIA
