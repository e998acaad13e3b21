// The store pass over a DbgHelp types container.
#include "dbghelp/types_container.h"

#include <cstdio>
#include <exception>
#include <new>
#include <ostream>

#include "dbghelp/type_import.h"
#include "plugin/message_stream.h"
#include "plugin/se_exception.h"

namespace ImageHlp {

void CreateTypes(types_t& types) {
  message_stream << "[PDB] " << "Creating types...";
  for (const typeinfoex_t& record : types.get<1>()) {
    try {
      ImportType(record, nullptr, false);
    } catch (const se_exception&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      fprintf(stderr, "CAUGHT %s\n", e.what());
      // One type that cannot be converted must not cost the other types and the passes
      // after this one; it is simply not stored.
    }
  }
  message_stream << "done" << std::endl;
}

} // namespace ImageHlp
