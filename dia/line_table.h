// DIA::line_table_t: the line records the scan keeps for the source-lines pass, reduced to
// what that pass reads (line, address, length) and filed by source file, whose name is held
// once. The pass visits them in the order the earlier per-line sets gave: files in the order
// of a hash map keyed by uniqueId, lines ascending, and within a line the order of a hash
// set keyed by address (the first record of an address stays).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The entries of a file in ascending line order, those of a line in the order met, held in
// blocks of a fixed size: a walk gives each block back once past it, so that the room of the
// lines done is free again while the pass adds lines to the database.
struct lines_in_order_t {
  static constexpr std::size_t block_size = std::size_t(1) << 16;
  std::vector<std::unique_ptr<line_entry_t[]>> blocks;
  std::size_t size = 0;
  line_entry_t& at(std::size_t i) const { return blocks[i / block_size][i % block_size]; }
};

// Puts the entries in line order; uses them up.
void SortByLine(std::vector<line_entry_t>& entries, lines_in_order_t& out);

// The entry of a line record; false for a record without a line and for the markers of
// compiler-hidden code, which are no lines of the source.
bool ReadLineEntry(IDiaLineNumber* line, line_entry_t& entry);

// The entries of one line [first, last) unique by address, in the order a hash set keyed by
// address holds them after inserting them in sequence.
void UniqueByAddress(const line_entry_t* first, const line_entry_t* last, std::vector<line_entry_t>& out);

template <typename Visit>
void file_lines_t::for_each_line(Visit&& visit) {
  lines_in_order_t sorted;
  SortByLine(entries, sorted);
  std::vector<line_entry_t> line, records;
  for (std::size_t at = 0; at < sorted.size;) {
    const uint32_t number = sorted.at(at).number;
    line.clear();
    for (; at < sorted.size && sorted.at(at).number == number; ++at) {
      line.push_back(sorted.at(at));
      if ((at + 1) % lines_in_order_t::block_size == 0) sorted.blocks[at / lines_in_order_t::block_size].reset();
    }
    UniqueByAddress(line.data(), line.data() + line.size(), records);
    visit(number, records);
  }
}

} // namespace DIA
