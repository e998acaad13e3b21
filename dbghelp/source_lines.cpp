#include "dbghelp/source_lines.h"

#include <algorithm>

#include "dbwrite/line_addresses.h"

namespace ImageHlp {

void source_lines_t::add(std::string_view file_name, uint32_t number, uint64_t address) {
  if (!last_name || *last_name != file_name) {
    auto [at, inserted] = file_by_name.try_emplace(std::string(file_name), static_cast<uint32_t>(file_names.size()));
    if (inserted) file_names.push_back(&at->first);
    last_name = &at->first;
    last_file = at->second;
  }
  records.push_back({address, last_file, number});
}

void source_lines_t::sort_by_file_and_line() {
  std::vector<uint32_t> place(file_names.size());
  uint32_t next = 0;
  for (const auto& [name, file] : file_by_name) place[file] = next++;
  for (line_record_t& record : records) record.file = place[record.file];
  std::vector<const std::string*> names(file_names.size());
  for (std::size_t file = 0; file < file_names.size(); ++file) names[place[file]] = file_names[file];
  file_names.swap(names);
  std::stable_sort(records.begin(), records.end(), [](const line_record_t& a, const line_record_t& b) {
    return a.file != b.file ? a.file < b.file : a.number < b.number;
  });
}

void UniqueByAddress(const line_record_t* first, const line_record_t* last, line_addresses_t& out) {
  unique_by_address(first, last, out, [](const line_record_t& record) { return record.address; });
}

} // namespace ImageHlp
