// Host type strings: the byte encoding of a type, and of the names of its fields.
//
// The objects are byte strings (any byte value, zeros included) with encoders for names,
// by-name references and argument locations. A type or field-names string reaches the
// host as its bytes followed by the string's terminating zero; the encodings written here
// never contain a zero byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dbwrite/arg_location.h"

class type_string_base_t : public virtual std::string {
 public:
  using std::string::append;

  type_string_base_t& append_type(const type_string_base_t& other);
  type_string_base_t& append_arg_location(arg_location_t location);
  type_string_base_t& append(const std::string& bytes);
  // Name encoding: dt(n) and the n bytes before the name's first zero byte. An absent
  // name appends nothing; more than 0x7FFE bytes throws out_of_range "dt value too high".
  type_string_base_t& append_name(const char* name);
  type_string_base_t& append_name(const std::string& name);

  // The bytes as the host takes them (zero-terminated).
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(c_str()); }

 protected:
  void append_encoded_name(std::string_view name);
};

// One byte of a type string (the low byte of `byte`).
inline void put_type_byte(type_string_base_t& out, uint32_t byte) {
  out.push_back(static_cast<char>(static_cast<uint8_t>(byte)));
}

// The type string of one type.
class type_string_t : public type_string_base_t {};

// The names of a type's members, arguments or enumerators, each in the name encoding.
class fields_string_t : public type_string_base_t {};

// One name in the name encoding; an empty name is dt(0) alone.
class name_string_t : public type_string_base_t {
 public:
  explicit name_string_t(const std::string& name);
};

// '=' and the name encoding: a reference to a named type; nothing for an empty or absent name.
class type_ref_string_t : public type_string_base_t {
 public:
  explicit type_ref_string_t(const std::string& name);
  explicit type_ref_string_t(const char* name);
};
