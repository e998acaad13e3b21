// The dump of the whole database: every registered area in order.
#include "core/database.h"
#include "dump/json_writer.h"
#include "zelk/host_session.h"

namespace zelk {

ZELK_HOST_API void dump_database(std::ostream& out, DumpFormat format) {
  auto areas = registered_areas();
  if (format == DumpFormat::json) {
    JsonWriter j(out);
    j.begin_object();
    j.field("format", kJsonDumpFormat);
    for (const Area* a : areas) {
      j.key(a->key());
      a->dump_json(j);
    }
    j.end_object();
    return;
  }
  bool first = true;
  for (const Area* a : areas) {
    if (a->dump_empty()) continue;
    if (!first) out << "\n";
    first = false;
    out << "[" << a->key() << "]\n";
    a->dump_text(out);
  }
}

}  // namespace zelk
