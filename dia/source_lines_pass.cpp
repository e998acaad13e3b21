// The line records of the scan attached to the code: source-file ranges, line numbers and,
// before the first instruction of each line, the source text up to that line.
#include <string>
#include <vector>

#include "dbwrite/loader_counters.h"
#include "dbwrite/source_text_reader.h"
#include "dia/state/load_result.h"
#include "dia/state/loader_state.h"
#include "dia/own_load.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"
#include "zelk/host_api.h"

namespace DIA {

namespace {

bool has_line(address_t ea) { return host_get_source_line(ea) != NO_ADDRESS; }

} // namespace

void AttachSourceLines(own_load_t& load) {
  if (load.source_lines.empty()) return;
  show_wait_box(wait_box_depth, "Importing source lines...");
  message_stream << "[PDB] " << "Attaching source lines...";
  uint32_t attached = 0;
  source_text_reader_t reader(load.source_stream);
  for (auto& [id, file] : load.source_lines) {
    if (user_cancelled()) throw load_result::ended_early;
    const char16_t* wide_name = file.fileName.get() ? file.fileName.get() : u"";
    show_wait_box(wait_box_depth, "Importing source lines...\n(%ls)", wide_name);
    const std::string name = file.fileName.to_string();
    // Only a file the PDB vouches for or the user pointed at gives text (source_vouching.h).
    if (load.shown_sources.count(name)) reader.open(name);
    file.for_each_line([&](uint32_t number, const std::vector<line_entry_t>& records) {
      const std::vector<const char*>& texts = reader.lines_up_to(number);
      if (reader.cancelled()) throw load_result::ended_early;
      // Record by record, each address's lookups and additions one after the other: the
      // addresses of a line lie far apart (one per copy of the code). Nothing one record adds
      // changes whether another address is in the program or has a line.
      for (const line_entry_t& record : records) {
        const address_t ea = ModuleAddress(record.rva);
        if (!host_address_in_program(ea)) continue;
        if (!has_line(ea)) {
          for (const char* text : texts) host_add_extra_line(ea, 1, "%s", text);
          ++attached;
        }
        const int32_t length = static_cast<int32_t>(record.length);
        const address_t end = length > 0 ? ea + static_cast<uint32_t>(length) : host_item_end(ea);
        host_add_source_file_range(ea, end, name.c_str());
        host_set_source_line(ea, number);
      }
    });
    reader.close();
    close_wait_box(wait_box_depth);
  }
  load.source_lines.clear();
  post_message("done: total %u line%s attached\n", attached, plural_suffix(attached));
  close_wait_box(wait_box_depth);
}

} // namespace DIA
