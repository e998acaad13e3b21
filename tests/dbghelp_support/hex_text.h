// Type strings as readable text for the expectations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace dbghelp_test {

// The bytes as hexadecimal pairs: "0A 32".
inline std::string hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}
inline std::string hex_byte(uint8_t byte) { return hex(std::string(1, static_cast<char>(byte))); }

} // namespace dbghelp_test
