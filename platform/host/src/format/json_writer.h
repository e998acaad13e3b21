// A small streaming JSON writer: objects, arrays, strings, integers, booleans and null.
// Strings are host text in the ANSI code page (Windows-1252); bytes above 0x7F are written
// as \uXXXX escapes of their Unicode characters. Commas and indentation are its business;
// calls must nest properly.
//
//   JsonWriter j(out);
//   j.begin_object().key("start").value(0x401000u).key("name").value("text").end_object();
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zelk/host_types.h"

namespace zelk {

class ZELK_HOST_API JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out, bool pretty = true) : out_(out), pretty_(pretty) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return text ? value(std::string_view(text)) : null(); }
  JsonWriter& value(bool b);
  JsonWriter& value(int64_t n);
  JsonWriter& value(uint64_t n);
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  JsonWriter& value(T n) {
    if constexpr (std::is_signed_v<T>) return value(static_cast<int64_t>(n));
    else return value(static_cast<uint64_t>(n));
  }
  JsonWriter& null();

  // key(name).value(v) in one call. Numbers are taken by value, so fields of the packed
  // host records can be passed directly.
  template <class T>
    requires std::is_arithmetic_v<T>
  JsonWriter& field(std::string_view name, T v) { return key(name).value(v); }
  JsonWriter& field(std::string_view name, std::string_view v) { return key(name).value(v); }
  JsonWriter& field(std::string_view name, const char* v) { return key(name).value(v); }

  static void write_string(std::ostream& out, std::string_view text);

 private:
  void before_value();
  void newline();
  struct Level {
    bool array;
    bool empty = true;
  };
  std::ostream& out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> stack_;
};

}  // namespace zelk
