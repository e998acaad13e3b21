// The text of a source file for its line records, read in one forward sweep: a source-lines
// pass asks for the text up to each line number in ascending order and gets the lines it had
// not been given yet, as the host shows them before an item. Both back-ends read through it.
//
// A PDB names any file, a huge one or one without line feeds, so what a file may cost is
// bounded: a line keeps its first line_limit bytes (the host shows 1023 of them), and a file
// gives no more text once file_limit bytes of it were read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbwrite/source_stream.h"

namespace DIA {

struct source_text_limits_t {
  std::size_t line_limit = 64 * 1024;
  std::size_t file_limit = 64 * 1024 * 1024;
};

class source_text_reader_t {
public:
  explicit source_text_reader_t(source_stream_t& stream, source_text_limits_t limits = {})
      : stream(stream), limits(limits) {}

  // Opens the file a PDB name maps to (see source_stream_t) at its top; false when it gives
  // no text, which leaves every later line without text.
  bool open(const std::string& pdb_name);
  void close();

  // The lines after the last one given, up to and including line `number`: each without the
  // white space around it, the empty ones left out, and cut to what the host shows (1023
  // bytes, up to a NUL). The texts stay valid until the next call.
  const std::vector<const char*>& lines_up_to(uint32_t number);

  // The user cancelled during a read; the file then gives no more text.
  bool cancelled() const { return stream.cancelled(); }

private:
  bool read_line();
  bool refill();

  // The file is read a piece at a time and its lines found with memchr: a byte at a time
  // through the stream buffer costs more than the rest of the lines pass.
  static constexpr std::size_t chunk_size = 64 * 1024;

  source_stream_t& stream;
  source_text_limits_t limits;
  bool is_open = false;
  uint32_t lines_read = 0;
  std::size_t budget = 0;  // bytes the file may still give
  std::vector<char> chunk;  // the piece of the file being read
  std::size_t chunk_at = 0, chunk_end = 0;
  std::string line;        // the line being read
  std::string shown;       // the texts given, back to back, each ended by a NUL
  std::vector<std::size_t> starts;
  std::vector<const char*> texts;
};

} // namespace DIA
