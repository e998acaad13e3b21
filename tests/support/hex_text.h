// Bytes as readable text for the expectations of both back-ends' tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace test_support {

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

// A reference to the named type: '=', the name's length + 1, the name.
inline std::string named_type_ref(const std::string& name) {
  return hex(std::string(1, '=') + char(name.size() + 1) + name);
}

} // namespace test_support
