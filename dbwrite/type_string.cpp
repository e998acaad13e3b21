/*
 * Builds type strings by appending encoded pieces to the byte string that each object is. The name
 * constructors and append_name all end in append_encoded_name, which writes a length prefix and
 * then the name's bytes, already cut at the first zero.
 */
#include "dbwrite/type_string.h"

#include <algorithm>
#include <cstdint>

#include "dbwrite/dt_buffer.h"
#include "dbwrite/type_bytes.h"

namespace {
// The part of a byte string a name covers: up to its first zero byte.
std::string_view name_part(const std::string& s) { return std::string_view(s.c_str()); }
}  // namespace

type_string_base_t& type_string_base_t::append_type(const type_string_base_t& other) {
  std::string::append(static_cast<const std::string&>(other));
  return *this;
}

type_string_base_t& type_string_base_t::append(const std::string& bytes) {
  std::string::append(bytes);
  return *this;
}

type_string_base_t& type_string_base_t::append_arg_location(arg_location_t location) {
  uint8_t low = location.low();
  // A zero low part decides alone: the high part is not looked at.
  if (low == 0) {
    push_back(static_cast<char>(type_byte::no_location));
    return *this;
  }
  uint8_t high = location.high();
  // The high part goes before the low one: low 1 with high 0 gives the single byte 1, low 1 with
  // high 3 gives register_pair + 3 and then 1.
  if (high != 0) push_back(static_cast<char>(type_byte::register_pair + high));
  push_back(static_cast<char>(low));
  return *this;
}

// Clamping before the narrowing cast keeps a huge length from wrapping to a small one that would
// pass the limit: 2^32 + 5 would become 5.
void type_string_base_t::append_encoded_name(std::string_view name) {
  // encode() refuses lengths above the dt limit before anything is appended
  dt_buffer_t dt(static_cast<uint32_t>(std::min<size_t>(name.size(), UINT32_MAX)));
  std::string::append(dt.view());
  std::string::append(name);
}

type_string_base_t& type_string_base_t::append_name(const char* name) {
  // Null and "" differ: "" still gets its dt(0).
  if (name != nullptr) append_encoded_name(std::string_view(name));
  return *this;
}

type_string_base_t& type_string_base_t::append_name(const std::string& name) {
  append_encoded_name(name_part(name));
  return *this;
}

name_string_t::name_string_t(const std::string& name) { append_encoded_name(name_part(name)); }

type_ref_string_t::type_ref_string_t(const std::string& name) {
  std::string_view part = name_part(name);
  if (part.empty()) return;
  push_back('=');
  append_encoded_name(part);
}

// A std::string cannot be built from null, so null becomes an empty name.
type_ref_string_t::type_ref_string_t(const char* name)
    : type_ref_string_t(name != nullptr ? std::string(name) : std::string()) {}
