#include "dia/line_table.h"

#include <cstddef>
#include <memory_resource>
#include <unordered_set>

namespace DIA {

namespace {

constexpr DWORD hidden_line_a = 0xFEEFEE, hidden_line_b = 0xF00F00;

struct by_address_hash {
  std::size_t operator()(const line_entry_t& entry) const noexcept { return entry.rva; }
};
struct by_address_equal {
  bool operator()(const line_entry_t& a, const line_entry_t& b) const noexcept { return a.rva == b.rva; }
};

} // namespace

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
  if (number == 0) return false;
  if (start == hidden_line_a || start == hidden_line_b || number == hidden_line_a || number == hidden_line_b)
    return false;
  entry.number = number;
  entry.rva = rva;
  entry.length = length;
  return true;
}

void UniqueByAddress(const line_entry_t* first, const line_entry_t* last, std::vector<line_entry_t>& out) {
  out.clear();
  if (last - first == 1) {
    out.push_back(*first);
    return;
  }
  // The set's own iteration order is the order the pass has always attached them in. Its
  // nodes come from the stack while they fit: a line is seldom more than a few records.
  alignas(std::max_align_t) std::byte buffer[8192];
  std::pmr::monotonic_buffer_resource nodes(buffer, sizeof buffer);
  std::pmr::unordered_set<line_entry_t, by_address_hash, by_address_equal> unique(&nodes);
  for (const line_entry_t* entry = first; entry != last; ++entry) unique.insert(*entry);
  out.assign(unique.begin(), unique.end());
}

} // namespace DIA
