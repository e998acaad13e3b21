// The host's number encodings inside type strings: "dt" numbers and long array dimensions.
// The host encoder writes no zero byte, so the encoded bytes end at the first zero.
#pragma once

#include <cstdint>
#include <string_view>

// Largest value the dt encoding takes.
constexpr uint32_t DT_MAX = 0x7FFE;

struct dt_buffer_t {
  uint8_t bytes[3] = {0, 0, 0};

  dt_buffer_t() = default;
  explicit dt_buffer_t(uint32_t value);

  // Throws std::out_of_range("dt value too high") above DT_MAX, the buffer unchanged.
  // Takes 32 bits so that a wider count cannot wrap into a small one on the way in.
  void encode(uint32_t value);
  // The encoded bytes (those before the first zero byte).
  std::string_view view() const;
};

struct array_dim_buffer_t {
  uint8_t bytes[10] = {};

  array_dim_buffer_t() = default;
  void encode(uint32_t count, uint32_t base);
  std::string_view view() const;
};
