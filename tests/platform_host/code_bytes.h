// Machine code and data written byte by byte by the code analysis tests, at the text section
// their programs start at.
#pragma once

#include <cstdint>
#include <vector>

#include "zelk/host_types.h"

namespace zelk_test {

using Bytes = std::vector<uint8_t>;

constexpr address_t kText = 0x401000;

inline Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace zelk_test
