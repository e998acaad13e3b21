#include "dbwrite/source_text_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace DIA {

namespace {

// The longest text the host shows before an item.
constexpr std::size_t shown_length = 1023;

// The text without the white space (as the classic locale has it) around it.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Up to its first NUL, at most shown_length bytes: the text as the host shows it.
std::string_view shown_part(std::string_view text) {
  text = text.substr(0, shown_length);
  const void* nul = std::memchr(text.data(), '\0', text.size());
  return nul ? text.substr(0, static_cast<const char*>(nul) - text.data()) : text;
}

} // namespace

bool source_text_reader_t::open(const std::string& pdb_name) {
  lines_read = 0;
  budget = limits.file_limit;
  chunk_at = chunk_end = 0;
  is_open = stream.open_pdb_name(pdb_name);
  return is_open;
}

void source_text_reader_t::close() {
  stream.close();
  is_open = false;
  chunk_at = chunk_end = 0;
}

// One line up to its line feed, as std::getline reads it, keeping at most line_limit bytes
// of it. False, with the stream's failbit set, when nothing was left to read.
bool source_text_reader_t::read_line() {
  line.clear();
  std::size_t taken = 0;
  for (;;) {
    if (chunk_at == chunk_end && !refill()) {
      stream.setstate(taken ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
      return taken != 0;
    }
    const char* from = chunk.data() + chunk_at;
    const std::size_t left = chunk_end - chunk_at;
    const void* feed = std::memchr(from, '\n', left);
    const std::size_t part = feed ? static_cast<const char*>(feed) - from : left;
    if (line.size() < limits.line_limit) line.append(from, std::min(part, limits.line_limit - line.size()));
    const std::size_t used = part + (feed ? 1 : 0);
    chunk_at += used;
    taken += used;
    if (feed) return true;
  }
}

// The next piece of the file within its budget; false at its end.
bool source_text_reader_t::refill() {
  if (!budget) return false;
  if (chunk.empty()) chunk.resize(chunk_size);
  const std::streamsize got = stream.rdbuf()->sgetn(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), budget)));
  if (got <= 0) return false;
  budget -= static_cast<std::size_t>(got);
  chunk_at = 0;
  chunk_end = static_cast<std::size_t>(got);
  return true;
}

const std::vector<const char*>& source_text_reader_t::lines_up_to(uint32_t number) {
  shown.clear();
  starts.clear();
  texts.clear();
  while (is_open && stream.good() && lines_read < number) {
    if (!read_line()) break;
    ++lines_read;
    const std::string_view text = trimmed(line);
    if (text.empty()) continue;
    starts.push_back(shown.size());
    shown.append(shown_part(text)).push_back('\0');
  }
  for (const std::size_t at : starts) texts.push_back(shown.data() + at);
  return texts;
}

} // namespace DIA
