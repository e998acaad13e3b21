// The DbgHelp source-lines pass: every line record of the module gives its address a
// source-file range and a line number and, before the item, the source text leading up to
// that line.
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "dbghelp/binding.h"
#include "dbghelp/passes.h"
#include "dbghelp/scope_symbols.h"
#include "dbghelp/source_lines.h"
#include "dbwrite/loader_counters.h"
#include "dia/state/loader_state.h"
#include "dbwrite/source_stream.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/ui_requests.h"
#include "zelk/host_api.h"

namespace ImageHlp {

namespace {

// Line numbers from here on are the compiler's hidden lines (0xFEEFEE, 0xF00F00): reading up
// to one would attach the rest of the file before a single item.
constexpr DWORD hidden_line_numbers = 0xF00000;
// What one line and one file may cost: a PDB can name a file without line feeds or a huge
// one. Longer lines are cut (the host shows 1023 characters anyway); a file stops giving text
// past its limit.
constexpr std::size_t line_limit = 64 * 1024;
constexpr std::size_t file_limit = 64 * 1024 * 1024;

bool has_source_line(address_t ea) { return host_get_source_line(ea) != NO_ADDRESS; }

// One line up to its line feed, as std::getline reads it, but keeping at most line_limit
// characters of it. False, with the stream's failbit set, when nothing was left to read.
bool read_line(std::istream& in, std::string& text, std::size_t& budget) {
  text.clear();
  std::streambuf* buf = in.rdbuf();
  std::size_t taken = 0;
  for (;;) {
    if (budget == 0) {
      in.setstate(taken ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
      return taken != 0;
    }
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(taken ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
      return taken != 0;
    }
    --budget;
    ++taken;
    if (c == '\n') return true;
    if (text.size() < line_limit) text.push_back(static_cast<char>(c));
  }
}

// The PDB's name may be a Windows path or name a device: the stream maps it and opens only
// regular files.
void attach_file(DIA::source_stream_t& stream, const std::string& name, const file_lines_t& lines, uint32_t& count) {
  const bool open = stream.open_pdb_name(name);
  std::size_t budget = file_limit;
  uint32_t lines_read = 0;
  std::string text;
  for (const auto& [number, addresses] : lines) {
    while (open && stream.good() && lines_read < number) {
      if (!read_line(stream, text, budget)) break;
      ++lines_read;
      boost::algorithm::trim_if(text, boost::algorithm::is_any_of(" \t\r\n\v\f"));
      if (text.empty()) continue;
      for (const SRCCODEINFO& line : addresses) {
        const address_t ea = static_cast<uint32_t>(line.Address);
        if (host_address_in_program(ea) && !has_source_line(ea)) add_extra_line(ea, true, "%-.*s", 1023, text.c_str());
      }
    }
    for (const SRCCODEINFO& line : addresses) {
      const address_t ea = static_cast<uint32_t>(line.Address);
      if (!host_address_in_program(ea)) continue;
      if (!has_source_line(ea)) ++count;
      host_add_source_file_range(ea, host_item_end(ea), name.c_str());
      host_set_source_line(ea, number);
    }
  }
  stream.close();
}

} // namespace

bool LoadLines() {
  if (!pSymEnumLines) return true;
  message_stream << "[PDB] " << "Loading source lines...";
  ResetContext();
  // Line information is private data: the symbols pass leaves "publics only" set, under
  // which a DbgHelp may hold the lines back.
  if (pSymSetOptions) pSymSetOptions(SYMOPT_LOAD_LINES);
  source_lines_t lines;
  const BOOL enumerated = pSymEnumLines(fake_process_handle, module_base, nullptr, nullptr, EnumLinesCallback, &lines);
  message_stream << "done" << std::endl;
  if (!enumerated) return false;
  if (lines.empty()) return true;
  auto stream = std::make_unique<DIA::source_stream_t>();
  uint32_t count = 0;
  for (const auto& [name, file_lines] : lines) attach_file(*stream, name, file_lines, count);
  post_totals({{count, line_attached_noun}});
  return true;
}

BOOL EnumLinesCallback(PSRCCODEINFO line, PVOID context) {
  if (!line || user_cancelled() || !context) return FALSE;
  SRCCODEINFO copy;
  std::memcpy(&copy, line, sizeof copy);
  copy.Address += static_cast<uint64_t>(static_cast<int64_t>(address_delta));
  const std::size_t length = strnlen(copy.FileName, sizeof copy.FileName);
  if (length == 0) return TRUE;
  if (copy.LineNumber >= hidden_line_numbers) return TRUE;
  auto& lines = *static_cast<source_lines_t*>(context);
  lines[std::string(copy.FileName, length)][copy.LineNumber].insert(copy);
  return TRUE;
}

} // namespace ImageHlp
