/*
 * Has the host encode numbers into small member arrays, which the views read without copying.
 */
#include "dbwrite/dt_buffer.h"

#include <cstring>
#include <stdexcept>

#include "zelk/host_typelib.h"

namespace {
std::string_view encoded_bytes(const uint8_t* buf, size_t size) {
  const char* p = reinterpret_cast<const char*>(buf);
  // The bound lets an encoding fill the whole array without a terminator.
  return std::string_view(p, strnlen(p, size));
}
}  // namespace

dt_buffer_t::dt_buffer_t(uint32_t value) { encode(value); }

void dt_buffer_t::encode(uint32_t value) {
  // 0x7FFF throws here, before the host touches the bytes.
  if (value > DT_MAX) throw std::out_of_range("dt value too high");
  host_encode_dt(bytes, value);
}

std::string_view dt_buffer_t::view() const { return encoded_bytes(bytes, sizeof bytes); }

void array_dim_buffer_t::encode(uint32_t count, uint32_t base) {
  host_encode_array_dimension(bytes, count, base);
}

std::string_view array_dim_buffer_t::view() const { return encoded_bytes(bytes, sizeof bytes); }
