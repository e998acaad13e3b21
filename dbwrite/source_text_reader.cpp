#include "dbwrite/source_text_reader.h"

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
  is_open = stream.open_pdb_name(pdb_name);
  return is_open;
}

void source_text_reader_t::close() {
  stream.close();
  is_open = false;
}

// One line up to its line feed, as std::getline reads it, keeping at most line_limit bytes
// of it. False, with the stream's failbit set, when nothing was left to read.
bool source_text_reader_t::read_line() {
  line.clear();
  std::streambuf* buf = stream.rdbuf();
  std::size_t taken = 0;
  for (;;) {
    const int c = budget ? buf->sbumpc() : std::char_traits<char>::eof();
    if (c == std::char_traits<char>::eof()) {
      stream.setstate(taken ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
      return taken != 0;
    }
    --budget;
    ++taken;
    if (c == '\n') return true;
    if (line.size() < limits.line_limit) line.push_back(static_cast<char>(c));
  }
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
