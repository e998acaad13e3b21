/*
 * Turns nested calls into JSON text, written to the stream as the calls come. Keys and values
 * first go through before_value, which takes the comma and line break they need from the innermost
 * level of stack_; after_key_ lets the value after a key skip that. A begin call pushes a level
 * and its end call pops it; this nesting is not checked.
 */
#include "format/json_writer.h"

#include <cstdio>

#include "win32/text.h"

namespace zelk {

void JsonWriter::newline() {
  if (!pretty_) return;
  out_ << '\n';
  for (size_t i = 0; i < stack_.size(); ++i) out_ << "  ";
}

// In [1,2] the 1 finds its level empty and gets no comma, while the 2 gets one. A value outside
// any container gets neither comma nor line break.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  if (!stack_.back().empty) out_ << ',';
  stack_.back().empty = false;
  newline();
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ << '{';
  // The false sets only Level::array; empty keeps its default, true.
  stack_.push_back({false});
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  // Read before the pop, which in turn must precede newline() so that the brace is indented like
  // its parent. An empty object stays {}.
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) newline();
  out_ << '}';
  if (stack_.empty() && pretty_) out_ << '\n';
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ << '[';
  stack_.push_back({true});
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) newline();
  out_ << ']';
  if (stack_.empty() && pretty_) out_ << '\n';
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  write_string(out_, name);
  out_ << (pretty_ ? ": " : ":");
  after_key_ = true;
  return *this;
}

void JsonWriter::write_string(std::ostream& out, std::string_view text) {
  out << '"';
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out << "\\\""; break;
      case '\\': out << "\\\\"; break;
      case '\n': out << "\\n"; break;
      case '\r': out << "\\r"; break;
      case '\t': out << "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out << buf;
        } else if (u >= 0x80) {
          // Text in the host is in the ANSI code page (Windows-1252); JSON wants Unicode.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(win32::cp1252_to_unit(u)));
          out << buf;
        } else {
          out << c;
        }
    }
  }
  out << '"';
}

JsonWriter& JsonWriter::value(std::string_view text) {
  before_value();
  write_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(bool b) {
  before_value();
  out_ << (b ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::value(int64_t n) {
  before_value();
  out_ << n;
  return *this;
}

JsonWriter& JsonWriter::value(uint64_t n) {
  before_value();
  out_ << n;
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ << "null";
  return *this;
}

}  // namespace zelk
