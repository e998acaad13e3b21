/*
 * Encodes a bit-field member as a base type byte followed by a number that holds the width above a
 * signedness bit. Both are worked out before the body is touched, which keeps it unchanged when
 * either step throws.
 */
#include "dbwrite/bit_field_entry.h"

#include <algorithm>
#include <stdexcept>

#include "dbwrite/codeview_numbers.h"
#include "dbwrite/dt_buffer.h"
#include "dbwrite/type_bytes.h"
#include "zelk/host_records.h"

namespace {

uint8_t bit_field_byte(uint32_t base_type, uint64_t length) {
  using namespace type_byte;
  switch (base_type) {
  case codeview::btChar: return bit_field | bit_field_1;
  case codeview::btWChar: return bit_field | bit_field_2;
  case codeview::btInt: case codeview::btUInt:
    if (length == 1) return bit_field | bit_field_1;
    if (length == 2) return bit_field | bit_field_2;
    // Sizes 1 and 2 are matched first, so where int_size is 2 a 2-byte int gets bit_field_2, not
    // bit_field_int.
    if (length == host_database_info.int_size) return bit_field | bit_field_int;
    throw std::logic_error("unexpected bitfield type size");
  case codeview::btLong: case codeview::btULong:
    if (length == 4) return bit_field | bit_field_4;
    throw std::logic_error("unexpected bitfield type size");
  default:
    throw std::logic_error("unexpected bitfield type");
  }
}

} // namespace

void append_bit_field(type_string_t& body, uint32_t base_type, uint64_t type_length, uint32_t bits) {
  const uint8_t byte = bit_field_byte(base_type, type_length);
  const bool is_unsigned = base_type == codeview::btUInt || base_type == codeview::btULong;
  // Widened so that a huge width is refused by the encoder instead of wrapping.
  const uint64_t value = (uint64_t{bits} << 1) | (is_unsigned ? 1u : 0u);
  // An unsigned field of 3 bits gives 7, a signed one 6. A width of 0x80000000 gives 2^32, which a
  // plain cast would cut to 0; capped at DT_MAX + 1 it stays too large to encode.
  const dt_buffer_t width(static_cast<uint32_t>(std::min<uint64_t>(value, uint64_t{DT_MAX} + 1)));
  body.push_back(static_cast<char>(byte));
  body.std::string::append(width.view());
}
