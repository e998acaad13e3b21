// Numbers inside type strings: the "dt" number, the long array dimension, the enum value
// delta and the integer atom of a size. Every encoding is free of zero bytes, so that a
// type string stays one NUL-terminated byte string.
//
//   dt(v), v <= 0x7FFE    v < 0x7F: [v + 1]; else u = v - 0x7F: [0x80 | (u & 0x7F), (u >> 7) + 1]
//   array dimension       header 0x80 | (gc << 3) | gb, then the gc 7-bit groups of the count
//                         and the gb groups of the base, each 0x80 | group, most significant
//                         first (at most 9 bytes; a base too large beside its count is refused)
//   delta                 base-127 digits, most significant first: leading digits 0x80 | d,
//                         the last digit d + 1 (so the last byte has bit 7 clear); at most 5
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "zelk/host_types.h"

namespace zelk::types {

constexpr uint32_t kMaxDt = 0x7FFE;

// Reads a type string front to back; every read fails (nullopt) instead of running off the end.
class ZELK_HOST_API ByteCursor {
 public:
  explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool at_end() const { return pos_ >= bytes_.size(); }
  size_t pos() const { return pos_; }
  std::optional<uint8_t> peek() const;
  std::optional<uint8_t> next();
  std::optional<uint32_t> dt();
  std::optional<std::pair<uint32_t, uint32_t>> array_dimension();  // count, base
  std::optional<uint32_t> delta();
  // dt(length) and that many bytes.
  std::optional<std::string> name();
  std::span<const uint8_t> rest() const { return bytes_.subspan(pos_); }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Empty when the value cannot be encoded.
ZELK_HOST_API std::string encode_dt(uint32_t value);
ZELK_HOST_API std::string encode_array_dimension(uint32_t count, uint32_t base);
ZELK_HOST_API std::string encode_delta(uint32_t value);
// dt(length) and the bytes; empty when the name is longer than kMaxDt.
ZELK_HOST_API std::string encode_name(std::string_view name);

// The signed integer atom for a size in bytes, int_size being the database's int size:
// 0x07 (int) for that size and for sizes without an integer of their own, else 1 0x02,
// 2 0x03, 4 0x04, 8 0x05, 16 0x06.
ZELK_HOST_API uint8_t int_atom_for_size(uint32_t size, uint32_t int_size);

}  // namespace zelk::types
