// Small helpers for the text dump: numbers, bytes and quoted text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zelk {

// An address as 8 upper-case hex digits.
inline std::string hex8(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(v));
  return buf;
}

// A number as "0x..." (upper-case).
inline std::string hex0x(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Bytes as space-separated hex pairs.
inline std::string hex_bytes(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

// True when the bytes read as text (printable 8-bit characters, maybe a final NUL).
inline bool looks_like_text(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  if (bytes.empty()) return false;
  for (unsigned char c : bytes)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Text as a quoted C-like literal (quotes and backslashes escaped).
inline std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') { out += "\\n"; continue; }
    out += c;
  }
  return out + "\"";
}

}  // namespace zelk
