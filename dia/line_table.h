// DIA::line_table_t: the line records the scan keeps for the source-lines pass, reduced to
// what that pass reads (line, address, length) and filed by source file, whose name is held
// once. The pass visits them in the order the earlier per-line sets gave: files in the order
// of a hash map keyed by uniqueId, lines ascending, and within a line the order of a hash
// set keyed by address (the first record of an address stays).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "dia/bstr_holder.h"
#include "dia/com_holders.h"

namespace DIA {

struct line_entry_t {
  uint32_t number = 0;  // the end line (the start line when it has none): the key of the pass
  uint32_t rva = 0;
  uint32_t length = 0;
};

struct file_lines_t {
  bstr_holder_t fileName;
  std::vector<line_entry_t> entries;  // in the order met

  // Calls visit(number, records) per line in ascending order, records being the entries of
  // that line unique by address in hash-set order. Uses up entries.
  template <typename Visit>
  void for_each_line(Visit&& visit);
};

// By the file's uniqueId; the name of the first file of an id stays.
typedef std::unordered_map<uint32_t, file_lines_t> line_table_t;

// The entry of a line record; false for a record without a line and for the markers of
// compiler-hidden code, which are no lines of the source.
bool ReadLineEntry(IDiaLineNumber* line, line_entry_t& entry);

// The entries of one line [first, last) unique by address, in the order a hash set keyed by
// address holds them after inserting them in sequence.
void UniqueByAddress(const line_entry_t* first, const line_entry_t* last, std::vector<line_entry_t>& out);

template <typename Visit>
void file_lines_t::for_each_line(Visit&& visit) {
  // Lines descending, each line's records in the order met: the lines leave from the end, so
  // the room of the lines done is given back while the pass adds the lines to the database.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const line_entry_t& a, const line_entry_t& b) { return a.number > b.number; });
  std::vector<line_entry_t> records;
  while (!entries.empty()) {
    const uint32_t number = entries.back().number;
    std::size_t begin = entries.size() - 1;
    while (begin > 0 && entries[begin - 1].number == number) --begin;
    UniqueByAddress(entries.data() + begin, entries.data() + entries.size(), records);
    entries.resize(begin);
    if (entries.size() < entries.capacity() / 2) entries.shrink_to_fit();
    visit(number, records);
  }
  std::vector<line_entry_t>().swap(entries);
}

} // namespace DIA
