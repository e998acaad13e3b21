// The store pass over a DbgHelp types container.
#include "dbghelp/types_container.h"

#include <ostream>

#include "dbghelp/type_import.h"
#include "plugin/glue/message_stream.h"

namespace ImageHlp {

void CreateTypes(types_t& types) {
  message_stream << "[PDB] " << "Creating types...";
  // No Cancel poll and no look at the results: a type that cannot be imported fails alone
  // inside ImportType.
  for (const typeinfoex_t& record : types.get<1>()) ImportType(record, nullptr, false);
  message_stream << "done" << std::endl;
}

} // namespace ImageHlp
