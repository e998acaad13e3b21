// The line records of the scan attached to the code: source-file ranges, line numbers and,
// before the first instruction of each line, the source text up to that line.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dbwrite/loader_counters.h"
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

// The longest source text put before an instruction.
constexpr std::size_t max_extra_line = 1023;

// The text without the white space (as the classic locale has it) around it.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Up to its first NUL, at most max_extra_line bytes: the text as the host shows it.
std::string_view shown_part(std::string_view text) {
  text = text.substr(0, max_extra_line);
  const void* nul = std::memchr(text.data(), '\0', text.size());
  return nul ? text.substr(0, static_cast<const char*>(nul) - text.data()) : text;
}

} // namespace

void AttachSourceLines(own_load_t& load) {
  if (load.source_lines.empty()) return;
  show_wait_box(wait_box_depth, "Importing source lines...");
  message_stream << "[PDB] " << "Attaching source lines...";
  uint32_t attached = 0;
  source_stream_t& stream = load.source_stream;
  std::string text;
  // The texts before the current line, as the host shows them: back to back, each ended by
  // a NUL, in one buffer kept from line to line (a line may follow thousands of others).
  std::string shown;
  std::vector<std::size_t> shown_at;  // where each text starts
  for (auto& [id, file] : load.source_lines) {
    if (user_cancelled()) throw load_result::ended_early;
    const char16_t* wide_name = file.fileName.get() ? file.fileName.get() : u"";
    show_wait_box(wait_box_depth, "Importing source lines...\n(%ls)", wide_name);
    const std::string name = file.fileName.to_string();
    const bool open = stream.open_pdb_name(name);
    uint32_t lines_read = 0;
    file.for_each_line([&](uint32_t number, const std::vector<line_entry_t>& records) {
      shown.clear();
      shown_at.clear();
      while (open && stream.good() && lines_read < number) {
        std::getline(stream, text);
        if (stream.cancelled()) throw load_result::ended_early;
        if (stream.bad() || stream.fail()) break;
        ++lines_read;
        const std::string_view line = trimmed(text);
        if (line.empty()) continue;
        shown_at.push_back(shown.size());
        shown.append(shown_part(line)).push_back('\0');
      }
      // Record by record, each address's lookups and additions one after the other: the
      // addresses of a line lie far apart (one per copy of the code). Nothing one record adds
      // changes whether another address is in the program or has a line.
      for (const line_entry_t& record : records) {
        const address_t ea = ModuleAddress(record.rva);
        if (!host_address_in_program(ea)) continue;
        if (!has_line(ea)) {
          for (const std::size_t at : shown_at) host_add_extra_line(ea, 1, "%s", shown.data() + at);
          ++attached;
        }
        const int32_t length = static_cast<int32_t>(record.length);
        const address_t end = length > 0 ? ea + static_cast<uint32_t>(length) : host_item_end(ea);
        host_add_source_file_range(ea, end, name.c_str());
        host_set_source_line(ea, number);
      }
    });
    stream.close();
    close_wait_box(wait_box_depth);
  }
  load.source_lines.clear();
  post_message("done: total %u line%s attached\n", attached, plural_suffix(attached));
  close_wait_box(wait_box_depth);
}

} // namespace DIA
