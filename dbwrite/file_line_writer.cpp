#include "dbwrite/file_line_writer.h"

#include <algorithm>
#include <utility>

#include "zelk/host_api.h"

void file_line_writer_t::begin_file(const std::string& file_name) {
  file = file_name;
  attached = gathered = 0;
}

void file_line_writer_t::begin_line(uint32_t number, const std::vector<const char*>& line_texts) {
  lines.push_back({number, static_cast<uint32_t>(text_starts.size()), static_cast<uint32_t>(line_texts.size())});
  for (const char* text : line_texts) {
    text_starts.push_back(static_cast<uint32_t>(texts.size()));
    texts.append(text);
    texts.push_back('\0');
  }
}

void file_line_writer_t::add(address_t ea, address_t end) {
  records.push_back({ea, end, gathered++, static_cast<uint32_t>(lines.size() - 1)});
  if (records.size() == batch_size) write_batch();
}

bool file_line_writer_t::ranges_apart() const {
  // reach: the furthest end of the ranges of the addresses below the current one.
  address_t reach = 0, group_reach = 0;
  for (std::size_t at = records.size(); at-- > 0;) {
    const record_t& r = records[at];
    if (at + 1 < records.size() && records[at + 1].ea != r.ea) {
      reach = std::max(reach, group_reach);
      if (r.ea < reach) return false;
      group_reach = 0;
    }
    if (r.end > r.ea) group_reach = std::max(group_reach, r.end);
  }
  return true;
}

// The batches go in the order gathered, so only the records of one batch may change places:
// that is all the order of the calls can show.
void file_line_writer_t::write_batch() {
  // Taken from the end: by address, an address's records in the order gathered (their lines
  // ascending).
  std::sort(records.begin(), records.end(), [](const record_t& a, const record_t& b) {
    return a.ea != b.ea ? a.ea > b.ea : a.order > b.order;
  });

  // The first record of an address that has no line before this file's are set gives it the
  // texts. Lines only come, never go, in this pass, so this is what the host would answer at
  // that record.
  std::vector<std::pair<uint32_t, uint32_t>> with_texts;  // order, at in records
  for (std::size_t at = records.size(); at-- > 0;) {
    const record_t& r = records[at];
    if (at + 1 < records.size() && records[at + 1].ea == r.ea) continue;
    if (host_get_source_line(r.ea) != NO_ADDRESS) continue;
    ++attached;
    if (lines[r.line].text_count > 0) with_texts.emplace_back(r.order, static_cast<uint32_t>(at));
  }

  std::sort(with_texts.begin(), with_texts.end());
  std::vector<record_t> texts_at;
  texts_at.reserve(with_texts.size());
  for (const auto& [order, at] : with_texts) texts_at.push_back(records[at]);

  if (!ranges_apart())
    std::sort(records.begin(), records.end(), [](const record_t& a, const record_t& b) { return a.order > b.order; });
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    host_add_source_file_range(r->ea, r->end, file.c_str());
    host_set_source_line(r->ea, lines[r->line].number);
  }

  for (const record_t& r : texts_at) {
    const line_t& line = lines[r.line];
    for (uint32_t t = line.first_text; t < line.first_text + line.text_count; ++t)
      host_add_extra_line(r.ea, 1, "%s", texts.c_str() + text_starts[t]);
  }

  records.clear();
}

uint32_t file_line_writer_t::end_file() {
  write_batch();
  lines = {};
  records = {};
  texts = {};
  text_starts = {};
  file.clear();
  return attached;
}
