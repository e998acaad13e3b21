// Building type strings in tests: T{0x0A} + dt(3) + name("x").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "zelk/host_typelib.h"

namespace types_test {

using Bytes = std::basic_string<uint8_t>;

// Builds type strings for the tests from literal bytes and from the host's number encoders. Each
// encoder writes into a small zeroed buffer, and the result is cut at its first zero byte, which
// works because the encodings hold none.
inline Bytes T(std::initializer_list<uint8_t> b) { return Bytes(b); }

inline Bytes until_nul(const uint8_t* buf) { return Bytes(buf); }

inline Bytes dt(uint32_t v) {
  // Room for two bytes and a terminator; a value the encoder refuses leaves the zeros and comes
  // back empty.
  uint8_t buf[3] = {};
  host_encode_dt(buf, v);
  return until_nul(buf);
}

inline Bytes dim(uint32_t count, uint32_t base = 0) {
  uint8_t buf[10] = {};
  host_encode_array_dimension(buf, count, base);
  return until_nul(buf);
}

inline Bytes delta(uint32_t v) {
  uint8_t buf[6] = {};
  host_encode_delta(buf, v);
  return until_nul(buf);
}

inline Bytes name(std::string_view n) {
  return dt(static_cast<uint32_t>(n.size())) + Bytes(n.begin(), n.end());
}

inline Bytes names(std::initializer_list<std::string_view> ns) {
  Bytes out;
  for (auto n : ns) out += name(n);
  return out;
}

}  // namespace types_test
