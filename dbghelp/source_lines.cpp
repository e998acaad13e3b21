/*
 * Collects line records as they arrive and hands them back as one array sorted by file and line.
 * add() numbers each file at its first record and appends to fixed-size blocks;
 * sort_by_file_and_line() then renumbers the files by the map's iteration order, so that plain
 * integers can be compared. Records of the same file and line keep the order they were met in.
 * Sorting empties the blocks, so the records can be taken out once.
 */
#include "dbghelp/source_lines.h"

#include <algorithm>

#include "dbwrite/line_addresses.h"

namespace ImageHlp {

void source_lines_t::add(std::string_view file_name, uint32_t number, uint64_t address) {
  // Skips the hash lookup while the name repeats. Pointers to the map's keys stay valid when it
  // rehashes, so last_name and file_names may hold them.
  if (!last_name || *last_name != file_name) {
    auto [at, inserted] = file_by_name.try_emplace(std::string(file_name), static_cast<uint32_t>(file_names.size()));
    if (inserted) file_names.push_back(&at->first);
    last_name = &at->first;
    last_file = at->second;
  }
  if (count % block_size == 0) blocks.push_back(std::make_unique<line_record_t[]>(block_size));
  // The program is 32-bit: the line goes to the address's low 32 bits, and records of the same
  // low bits are one address.
  met(count++) = {static_cast<uint32_t>(address), last_file, number};
}

std::vector<line_record_t> source_lines_t::sort_by_file_and_line() {
  const std::size_t files = file_names.size();
  std::vector<uint32_t> place(files);
  uint32_t next = 0;
  // If a.c was met as 0 and b.c as 1 but the map yields b.c first, place becomes {1, 0} and the
  // names are reordered to b.c, a.c.
  for (const auto& [name, file] : file_by_name) place[file] = next++;
  std::vector<const std::string*> names(files);
  for (std::size_t file = 0; file < files; ++file) names[place[file]] = file_names[file];
  file_names.swap(names);
  // Each file's lines from its lowest to its highest number, the files one after the other:
  // where that is about as many keys as records, they are counted, not compared.
  std::vector<uint32_t> low(files, UINT32_MAX), high(files, 0);
  for (std::size_t i = 0; i < count; ++i) {
    line_record_t& record = met(i);
    record.file = place[record.file];
    low[record.file] = std::min(low[record.file], record.number);
    high[record.file] = std::max(high[record.file], record.number);
  }
  std::vector<std::size_t> first_key(files + 1, 0);
  for (std::size_t file = 0; file < files; ++file)
    first_key[file + 1] = first_key[file] + (low[file] <= high[file] ? std::size_t(high[file] - low[file]) + 1 : 0);
  std::vector<line_record_t> sorted(count);
  // The allowance of 4096 lets small inputs with gaps be counted too. The counters are 32 bits
  // wide, hence the limit on count.
  if (first_key[files] <= count + 4096 && count < UINT32_MAX) {
    std::vector<uint32_t> at(first_key[files] + 1, 0);
    auto key = [&](const line_record_t& r) { return first_key[r.file] + (r.number - low[r.file]); };
    // Counting one slot up makes the running sum give each key its first position: keys 2, 0, 2
    // count as 0, 1, 0, 2 and sum to 0, 1, 1, 3, so key 0 goes to 0 and key 2 to 1 and 2.
    for (std::size_t i = 0; i < count; ++i) ++at[key(met(i)) + 1];
    for (std::size_t k = 1; k < at.size(); ++k) at[k] += at[k - 1];
    for (std::size_t i = 0; i < count; ++i) {
      sorted[at[key(met(i))]++] = met(i);
      // Frees a block once its last record is copied, so the two copies never exist in full
      // together when there are several blocks.
      if ((i + 1) % block_size == 0) blocks[i / block_size].reset();
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      sorted[i] = met(i);
      if ((i + 1) % block_size == 0) blocks[i / block_size].reset();
    }
    // Must be stable to give the same order as the counting branch.
    std::stable_sort(sorted.begin(), sorted.end(), [](const line_record_t& a, const line_record_t& b) {
      return a.file != b.file ? a.file < b.file : a.number < b.number;
    });
  }
  blocks.clear();
  count = 0;
  return sorted;
}

void UniqueByAddress(const line_record_t* first, const line_record_t* last, line_addresses_t& out) {
  unique_by_address(first, last, out, [](const line_record_t& record) { return record.address; });
}

} // namespace ImageHlp
