#include "zelk/shown_text.h"

namespace zelk {
namespace {

// The length of the UTF-8 sequence a lead byte opens, 0 for a byte that opens none, and the
// range its second byte must lie in (the rest are 0x80..0xBF).
struct Lead {
  size_t length;
  unsigned char low, high;
};

Lead lead_of(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The length of the valid sequence at text[at], 0 when none starts there.
size_t sequence_at(std::string_view text, size_t at) {
  const Lead lead = lead_of(static_cast<unsigned char>(text[at]));
  if (lead.length == 0 || at + lead.length > text.size()) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < lead.low || second > lead.high) return 0;
  for (size_t i = 2; i < lead.length; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  return lead.length;
}

void escape(std::string& out, unsigned char c) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 15];
}

}  // namespace

std::string shown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) escape(out, c);
      else out += static_cast<char>(c);
      ++at;
      continue;
    }
    const size_t length = sequence_at(text, at);
    // U+0080..U+009F are the C1 controls, which some terminals obey as ESC sequences.
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
    if (length == 0 || c1) {
      escape(out, c);
      if (c1) escape(out, static_cast<unsigned char>(text[at + 1]));
      at += c1 ? 2 : 1;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

size_t complete_prefix(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const size_t at = text.size() - back;
    const auto c = static_cast<unsigned char>(text[at]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    const Lead lead = lead_of(c);
    return lead.length > back ? at : text.size();
  }
  return text.size();
}

ShownTextOutput::~ShownTextOutput() { pass_on(true); }

ShownTextOutput::int_type ShownTextOutput::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  held_ += traits_type::to_char_type(c);
  return pass_on(false) ? c : traits_type::eof();
}

std::streamsize ShownTextOutput::xsputn(const char* data, std::streamsize n) {
  held_.append(data, static_cast<size_t>(n));
  return pass_on(false) ? n : 0;
}

int ShownTextOutput::sync() { return pass_on(true) && to_->pubsync() == 0 ? 0 : -1; }

bool ShownTextOutput::pass_on(bool all) {
  const size_t ready = all ? held_.size() : complete_prefix(held_);
  if (ready == 0) return true;
  const std::string shown = shown_text(std::string_view(held_).substr(0, ready));
  held_.erase(0, ready);
  return to_->sputn(shown.data(), static_cast<std::streamsize>(shown.size())) == static_cast<std::streamsize>(shown.size());
}

}  // namespace zelk
