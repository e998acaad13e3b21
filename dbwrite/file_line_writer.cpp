#include "dbwrite/file_line_writer.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "zelk/host_api.h"

file_line_writer_t::record_buffer_t::~record_buffer_t() { std::free(data_); }

void file_line_writer_t::record_buffer_t::resize_room(std::size_t room) {
  if (room == 0) {
    clear();
    return;
  }
  void* moved = std::realloc(data_, room * sizeof(record_t));
  if (!moved) throw std::bad_alloc();
  data_ = static_cast<record_t*>(moved);
  room_ = room;
}

void file_line_writer_t::record_buffer_t::reserve(std::size_t count) {
  if (count > room_) resize_room(count);
}

void file_line_writer_t::record_buffer_t::push_back(const record_t& record) {
  if (size_ == room_) resize_room(room_ ? 2 * room_ : 1024);
  data_[size_++] = record;
}

void file_line_writer_t::record_buffer_t::pop_back() {
  --size_;
  if (size_ < room_ / 2 && room_ > 1024) resize_room(size_);
}

void file_line_writer_t::record_buffer_t::clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = room_ = 0;
}

void file_line_writer_t::begin_line(uint32_t number, const std::vector<const char*>& line_texts) {
  lines.push_back({number, static_cast<uint32_t>(records.size()), static_cast<uint32_t>(text_starts.size()),
                   static_cast<uint32_t>(line_texts.size())});
  for (const char* text : line_texts) {
    text_starts.push_back(static_cast<uint32_t>(texts.size()));
    texts.append(text);
    texts.push_back('\0');
  }
}

void file_line_writer_t::add(address_t ea, address_t end) {
  records.push_back({ea, end, static_cast<uint32_t>(records.size())});
}

const file_line_writer_t::line_t& file_line_writer_t::line_of(uint32_t order) const {
  auto after = std::upper_bound(lines.begin(), lines.end(), order,
                                [](uint32_t at, const line_t& line) { return at < line.first_record; });
  return *std::prev(after);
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

uint32_t file_line_writer_t::write(const char* file_name) {
  // Taken from the end: by address, an address's records in the order gathered (their lines
  // ascending).
  std::sort(records.begin(), records.end(), [](const record_t& a, const record_t& b) {
    return a.ea != b.ea ? a.ea > b.ea : a.order > b.order;
  });

  // The first record of an address that has no line before this file's are set gives it the
  // texts. Lines only come, never go, in this pass, so this is what the host would answer at
  // that record.
  uint32_t attached = 0;
  std::vector<std::pair<uint32_t, address_t>> with_texts;  // order, address
  for (std::size_t at = records.size(); at-- > 0;) {
    const record_t& r = records[at];
    if (at + 1 < records.size() && records[at + 1].ea == r.ea) continue;
    if (host_get_source_line(r.ea) != NO_ADDRESS) continue;
    ++attached;
    if (line_of(r.order).text_count > 0) with_texts.emplace_back(r.order, r.ea);
  }

  if (!ranges_apart())
    std::sort(records.begin(), records.end(), [](const record_t& a, const record_t& b) { return a.order > b.order; });
  while (!records.empty()) {
    const record_t r = records.back();
    records.pop_back();
    host_add_source_file_range(r.ea, r.end, file_name);
    host_set_source_line(r.ea, line_of(r.order).number);
  }

  std::sort(with_texts.begin(), with_texts.end());
  for (const auto& [order, ea] : with_texts) {
    const line_t& line = line_of(order);
    for (uint32_t t = line.first_text; t < line.first_text + line.text_count; ++t)
      host_add_extra_line(ea, 1, "%s", texts.c_str() + text_starts[t]);
  }

  lines = {};
  records.clear();
  texts = {};
  text_starts = {};
  return attached;
}
