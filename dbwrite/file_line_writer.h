// The line records of one source file handed to the host, the same for both back-ends: they
// are gathered line by line in the order a source-lines pass has always attached them and
// given, a batch at a time, their line numbers and file ranges in address order. A file's
// records lie far apart (an address per copy of the code), and the host's line store takes
// neighbours in turn at a fraction of the cost. The source texts still go in the order
// gathered: the addresses of one line then share their copy of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zelk/host_types.h"

class file_line_writer_t {
public:
  // Starts the records of a file.
  void begin_file(const std::string& file_name);
  // Starts the records of a line: texts are what the host shows before the first record of
  // an address that has no line yet.
  void begin_line(uint32_t number, const std::vector<const char*>& texts);
  // A record of the line begun last: the range [ea, end) of the file (none when end <= ea)
  // and the line at ea. The caller leaves out addresses outside the program.
  void add(address_t ea, address_t end);
  // Gives the host the records not given yet and forgets the file; the count of the file's
  // addresses given texts (those that had no line before).
  uint32_t end_file();

private:
  struct line_t {
    uint32_t number;
    uint32_t first_text, text_count;  // in text_starts
  };
  struct record_t {
    address_t ea, end;
    uint32_t order;  // gathered as the order-th
    uint32_t line;   // in lines
  };
  // Records a batch holds: enough for the addresses to come close, little memory.
  static constexpr std::size_t batch_size = 1u << 16;

  void write_batch();
  // Whether the ranges of different addresses leave each other alone, so that the order of
  // the calls cannot show (a range replaces what it covers of older ones); records sorted by
  // address.
  bool ranges_apart() const;

  std::string file;
  uint32_t attached = 0;
  uint32_t gathered = 0;  // records of the file so far
  std::vector<line_t> lines;
  std::vector<record_t> records;  // of the batch
  std::string texts;              // each ended by a NUL
  std::vector<uint32_t> text_starts;
};
