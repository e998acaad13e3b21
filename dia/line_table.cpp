#include "dia/line_table.h"

#include "dbwrite/line_addresses.h"
#include "dbwrite/source_line_numbers.h"

namespace DIA {

bool ReadLineEntry(IDiaLineNumber* line, line_entry_t& entry) {
  entry = line_entry_t{};
  if (!line) return false;
  DWORD start = 0, end = 0, rva = 0, length = 0;
  line->get_lineNumber(&start);
  line->get_lineNumberEnd(&end);
  line->get_relativeVirtualAddress(&rva);
  line->get_length(&length);
  // A line without an end line ends on itself.
  if (end < start) end = start;
  const uint32_t number = end ? end : start;
  if (!is_source_line_number(number) || is_hidden_line_number(start)) return false;
  entry.number = number;
  entry.rva = rva;
  entry.length = length;
  return true;
}

void UniqueByAddress(const line_entry_t* first, const line_entry_t* last, std::vector<line_entry_t>& out) {
  unique_by_address(first, last, out, [](const line_entry_t& entry) { return entry.rva; });
}

} // namespace DIA
