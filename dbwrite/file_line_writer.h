// The line records of one source file handed to the host, the same for both back-ends: they
// are gathered line by line in the order a source-lines pass has always attached them, then
// given their line numbers and file ranges in address order. A file's records lie far apart
// (an address per copy of the code), and the host's line store takes neighbours in turn at a
// fraction of the cost. The source texts still go in the order gathered: the addresses of one
// line then share their copy of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zelk/host_types.h"

class file_line_writer_t {
public:
  // Starts the records of a line: texts are what the host shows before the first record of
  // an address that has no line yet.
  void begin_line(uint32_t number, const std::vector<const char*>& texts);
  // A record of the line begun last: the range [ea, end) of the file (none when end <= ea)
  // and the line at ea. The caller leaves out addresses outside the program.
  void add(address_t ea, address_t end);
  // Room for the records to come (a bound is enough: room not filled costs no memory).
  void reserve(std::size_t count) { records.reserve(count); }
  // Gives the host every record gathered and forgets them; the count of addresses given texts
  // (those that had no line before).
  uint32_t write(const char* file_name);

private:
  struct line_t {
    uint32_t number;
    uint32_t first_record;            // in the order gathered
    uint32_t first_text, text_count;  // in text_starts
  };
  struct record_t {
    address_t ea, end;
    uint32_t order;  // gathered as the order-th
  };

  const line_t& line_of(uint32_t order) const;
  // Whether the ranges of different addresses leave each other alone, so that the order of
  // the calls cannot show (a range replaces what it covers of older ones); records sorted by
  // address.
  bool ranges_apart() const;

  std::vector<line_t> lines;
  // The records, held in room of malloc's that shrinks in place as the host takes them from
  // the end: the host's line store grows by as much again meanwhile.
  class record_buffer_t {
  public:
    record_buffer_t() = default;
    record_buffer_t(const record_buffer_t&) = delete;
    record_buffer_t& operator=(const record_buffer_t&) = delete;
    ~record_buffer_t();
    void reserve(std::size_t count);
    void push_back(const record_t& record);
    // Drops the last record, giving back room once half of it is unused.
    void pop_back();
    void clear();
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    record_t* begin() { return data_; }
    record_t* end() { return data_ + size_; }
    const record_t& operator[](std::size_t at) const { return data_[at]; }
    const record_t& back() const { return data_[size_ - 1]; }

  private:
    void resize_room(std::size_t room);
    record_t* data_ = nullptr;
    std::size_t size_ = 0, room_ = 0;
  };
  record_buffer_t records;
  std::string texts;  // each ended by a NUL
  std::vector<uint32_t> text_starts;
};
