/*
 * Reduces DIA line records to small entries and puts those of one file in ascending line order.
 * for_each_line sorts through SortByLine, then has UniqueByAddress thin out each line's entries.
 * Both ways of sorting keep the entries of a line in the order met, on which it depends which
 * record of an address stays.
 */
#include "dia/line_table.h"

#include <algorithm>
#include <limits>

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
  // The hidden marker is looked for in the start line, while the range test is on the number kept.
  if (!is_source_line_number(number) || is_hidden_line_number(start)) return false;
  entry.number = number;
  entry.rva = rva;
  entry.length = length;
  return true;
}

void SortByLine(std::vector<line_entry_t>& entries, lines_in_order_t& out) {
  const std::size_t n = entries.size();
  out.size = n;
  out.blocks.clear();
  for (std::size_t i = 0; i < n; i += lines_in_order_t::block_size)
    out.blocks.push_back(std::make_unique<line_entry_t[]>(std::min(lines_in_order_t::block_size, n - i)));
  if (n == 0) return;
  const auto [low, high] = std::minmax_element(entries.begin(), entries.end(),
                                               [](const line_entry_t& a, const line_entry_t& b) { return a.number < b.number; });
  const uint32_t first = low->number, span = high->number - first;
  // The span limit keeps the count array in proportion to the entries; the limit on n is there
  // because places are held in 32 bits.
  if (span <= n + 4096 && n < std::numeric_limits<uint32_t>::max()) {
    // A file's lines are about as many as its records: they are counted, not compared.
    std::vector<uint32_t> place(std::size_t(span) + 2, 0);
    for (const line_entry_t& e : entries) ++place[e.number - first + 1];
    for (std::size_t i = 1; i < place.size(); ++i) place[i] += place[i - 1];
    for (const line_entry_t& e : entries) out.at(place[e.number - first]++) = e;
  } else {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const line_entry_t& a, const line_entry_t& b) { return a.number < b.number; });
    for (std::size_t i = 0; i < n; ++i) out.at(i) = entries[i];
  }
  std::vector<line_entry_t>().swap(entries);
}

void UniqueByAddress(const line_entry_t* first, const line_entry_t* last, std::vector<line_entry_t>& out) {
  unique_by_address(first, last, out, [](const line_entry_t& entry) { return entry.rva; });
}

} // namespace DIA
