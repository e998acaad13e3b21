// The DbgHelp source-lines pass: every line record of the module gives its address a
// source-file range and a line number and, before the item, the source text leading up to
// that line.
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "dbghelp/binding.h"
#include "dbghelp/passes.h"
#include "dbghelp/scope_symbols.h"
#include "dbghelp/source_lines.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/source_line_numbers.h"
#include "dbwrite/source_text_reader.h"
#include "dbwrite/source_vouching.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/ui_requests.h"
#include "zelk/host_api.h"

namespace ImageHlp {

namespace {

bool has_source_line(address_t ea) { return host_get_source_line(ea) != NO_ADDRESS; }

// The checksum DbgHelp gives for the file, checked against it: whether its text may be shown
// (dbwrite/source_vouching.h).
DIA::source_check_t check_source(DIA::source_stream_t& stream, const std::string& name) {
  DWORD kind = 0, written = 0;
  BYTE checksum[64] = {};
  if (!pSymGetSourceFileChecksum ||
      !pSymGetSourceFileChecksum(fake_process_handle, module_base, name.c_str(), &kind, checksum, sizeof checksum,
                                 &written))
    kind = written = 0;
  return DIA::CheckSourceFile(stream, name, kind, checksum, written);
}

// The PDB's name may be a Windows path or name a device: the reader's stream maps it and
// opens only regular files, and only one the PDB vouches for or the user pointed at.
void attach_file(DIA::source_text_reader_t& reader, const std::string& name, const file_lines_t& lines,
                 bool shown, uint32_t& count) {
  if (shown) reader.open(name);
  lines.for_each_line([&](uint32_t number, const line_addresses_t& addresses) {
    const std::vector<const char*>& texts = reader.lines_up_to(number);
    // Address by address: nothing one address is given changes whether another is in the
    // program or has a line.
    for (const line_record_t& line : addresses) {
      const address_t ea = line.address;
      if (!host_address_in_program(ea)) continue;
      if (!has_source_line(ea)) {
        for (const char* text : texts) host_add_extra_line(ea, 1, "%s", text);
        ++count;
      }
      host_add_source_file_range(ea, host_item_end(ea), name.c_str());
      host_set_source_line(ea, number);
    }
  });
  reader.close();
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
  DIA::source_text_reader_t reader(*stream);
  uint32_t count = 0;
  std::vector<std::string> withheld;
  lines.for_each_file([&](const std::string& name, const file_lines_t& file_lines) {
    const DIA::source_check_t check = check_source(*stream, name);
    // This road keeps the lines of a file its MD5 checksum disowns, without text.
    if (check.verdict == DIA::source_verdict_t::withheld || check.verdict == DIA::source_verdict_t::md5_mismatch)
      withheld.push_back(name);
    attach_file(reader, name, file_lines, check.text_allowed(), count);
  });
  DIA::ReportWithheldSources(withheld);
  post_totals({{count, line_attached_noun}});
  return true;
}

BOOL EnumLinesCallback(PSRCCODEINFO line, PVOID context) {
  if (!line || user_cancelled() || !context) return FALSE;
  const std::size_t length = strnlen(line->FileName, sizeof line->FileName);
  if (length == 0) return TRUE;
  // Code of no line and hidden code get no line, as on the DIA road.
  if (!is_source_line_number(line->LineNumber)) return TRUE;
  const uint64_t address = line->Address + static_cast<uint64_t>(static_cast<int64_t>(address_delta));
  static_cast<source_lines_t*>(context)->add(std::string_view(line->FileName, length), line->LineNumber, address);
  return TRUE;
}

} // namespace ImageHlp
