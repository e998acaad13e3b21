// The dump of the whole database: every registered area in order.
#include "database/database.h"
#include "format/json_writer.h"
#include "zelk/host_session.h"
#include "zelk/shown_text.h"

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
  // For a person: names from the files are shown with their unsafe bytes escaped.
  ShownTextOutput shown(out.rdbuf());
  std::ostream text(&shown);
  text.exceptions(out.exceptions());
  bool first = true;
  for (const Area* a : areas) {
    if (a->dump_empty()) continue;
    if (!first) text << "\n";
    first = false;
    text << "[" << a->key() << "]\n";
    a->dump_text(text);
  }
  text.flush();
  if (!text) out.setstate(std::ios::badbit);
}

}  // namespace zelk
