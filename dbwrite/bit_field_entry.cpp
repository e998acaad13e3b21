#include "dbwrite/bit_field_entry.h"

#include <algorithm>
#include <stdexcept>

#include "dbwrite/dt_buffer.h"
#include "zelk/host_records.h"

namespace {

constexpr uint32_t bt_char = 2, bt_wchar = 3, bt_int = 6, bt_uint = 7, bt_long = 13, bt_ulong = 14;

uint8_t bit_field_byte(uint32_t base_type, uint64_t length) {
  switch (base_type) {
  case bt_char: return 0x1E;
  case bt_wchar: return 0x2E;
  case bt_int: case bt_uint:
    if (length == 1) return 0x1E;
    if (length == 2) return 0x2E;
    if (length == host_database_info.int_size) return 0x0E;
    throw std::logic_error("unexpected bitfield type size");
  case bt_long: case bt_ulong:
    if (length == 4) return 0x3E;
    throw std::logic_error("unexpected bitfield type size");
  default:
    throw std::logic_error("unexpected bitfield type");
  }
}

} // namespace

void append_bit_field(type_string_t& body, uint32_t base_type, uint64_t type_length, uint32_t bits) {
  const uint8_t byte = bit_field_byte(base_type, type_length);
  const bool is_unsigned = base_type == bt_uint || base_type == bt_ulong;
  // Widened so that a huge width is refused by the encoder instead of wrapping.
  const uint64_t value = (uint64_t{bits} << 1) | (is_unsigned ? 1u : 0u);
  const dt_buffer_t width(static_cast<uint32_t>(std::min<uint64_t>(value, uint64_t{DT_MAX} + 1)));
  body.push_back(static_cast<char>(byte));
  body.std::string::append(width.view());
}
