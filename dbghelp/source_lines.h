// The line records of one DbgHelp source-lines pass, kept small (a large PDB has millions of
// them: 12 bytes a record, each file name held once) and visited in the order the pass has
// always attached them in: files in the order of a hash map keyed by the file name as the
// record gives it (compared exactly), lines ascending, and within a line the records unique
// by address (dbwrite/line_addresses.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ImageHlp {

struct line_record_t {
  uint32_t address = 0;  // rebased, in the 32 bits the line is attached at
  uint32_t file = 0;     // the file's place in the order met
  uint32_t number = 0;
};

// The records of one line, unique by their whole address.
typedef std::vector<line_record_t> line_addresses_t;

// The records of one file, sorted by line.
class file_lines_t {
public:
  file_lines_t(const line_record_t* first, const line_record_t* last) : first(first), last(last) {}
  // Calls visit(number, records) per line in ascending order.
  template <typename Visit>
  void for_each_line(Visit&& visit) const;

private:
  const line_record_t* first;
  const line_record_t* last;
};

class source_lines_t {
public:
  void add(std::string_view file_name, uint32_t number, uint64_t address);
  bool empty() const { return count == 0; }

  // Calls visit(file name, file_lines_t) per file. Uses up the records.
  template <typename Visit>
  void for_each_file(Visit&& visit);

private:
  // Each file's records together in line order, those of one line in the order met, the
  // files in the order of the map: the records met, given back block by block as they are
  // put in order.
  std::vector<line_record_t> sort_by_file_and_line();

  // The records met are kept in blocks of a fixed size: a vector doubling its room would
  // copy millions of them again and again.
  static constexpr std::size_t block_size = std::size_t(1) << 16;
  line_record_t& met(std::size_t i) const { return blocks[i / block_size][i % block_size]; }

  std::unordered_map<std::string, uint32_t> file_by_name;  // its order is the files' order
  std::vector<const std::string*> file_names;              // by place in the order met
  std::vector<std::unique_ptr<line_record_t[]>> blocks;     // the records in the order met
  std::size_t count = 0;
  const std::string* last_name = nullptr;                  // records come file by file
  uint32_t last_file = 0;
};

void UniqueByAddress(const line_record_t* first, const line_record_t* last, line_addresses_t& out);

template <typename Visit>
void file_lines_t::for_each_line(Visit&& visit) const {
  line_addresses_t addresses;
  for (const line_record_t* at = first; at != last;) {
    const line_record_t* end = at + 1;
    while (end != last && end->number == at->number) ++end;
    UniqueByAddress(at, end, addresses);
    visit(at->number, addresses);
    at = end;
  }
}

template <typename Visit>
void source_lines_t::for_each_file(Visit&& visit) {
  const std::vector<line_record_t> records = sort_by_file_and_line();
  const line_record_t* data = records.data();
  for (std::size_t at = 0; at < records.size();) {
    std::size_t end = at + 1;
    while (end < records.size() && records[end].file == records[at].file) ++end;
    visit(*file_names[records[at].file], file_lines_t(data + at, data + end));
    at = end;
  }
  *this = source_lines_t();
}

} // namespace ImageHlp
