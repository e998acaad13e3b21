// printf-style text into std::string, the formatted exception, UTF-16 to ANSI conversion and
// the numeric field inserter.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <ios>
#include <ostream>
#include <string>

#include "win32/types.h"

// -1: the runtime library formats. 0 or more: the host's formatter is used, and its counts
// exceed the length of the text by this much. Set once at load by calibrate_host_format.
extern int32_t host_format_offset;

// Static initialiser: compares the host's formatter with the runtime library's.
void calibrate_host_format();
// The offset for a runtime-library count a and a host count b.
int32_t host_format_offset_for(int a, int b);

int32_t assign_format_v(std::string& text, const char* format, va_list args);
int32_t assign_format(std::string& text, const char* format, ...);
int32_t append_format_v(std::string& text, const char* format, va_list args);
int32_t append_format(std::string& text, const char* format, ...);
std::string make_formatted(const char* format, ...);

class fmt_exception : public std::exception {
public:
  explicit fmt_exception(const char* format, ...);
  fmt_exception(const fmt_exception& other) = default;
  ~fmt_exception() override = default;
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
};

// Converts UTF-16 text (length -1: up to and with its NUL) into buffer in the ANSI code page.
// Returns the bytes in the buffer with the terminator, 0 when there is nothing to convert or
// it does not fit, -1 when fail_if_default is set and a character had to be replaced.
int32_t wide_to_narrow(const WCHAR* text, int32_t length, char* buffer, uint32_t size, uint32_t flags,
                       const char* default_char, bool fail_if_default);
// Inserts UTF-16 text into a narrow stream as the inserter of a C string does; returns the
// narrow characters produced.
int32_t write_wide(std::ostream& stream, const WCHAR* text, int32_t length);

struct numeric_format_t {
  numeric_format_t(uint32_t value, std::ios_base::fmtflags set_flags, std::ios_base::fmtflags clear_flags,
                   int64_t width, bool prefix, char fill)
      : value(value), set_flags(set_flags), clear_flags(clear_flags), width(width), fill(fill), prefix(prefix) {}

  uint32_t value;
  std::ios_base::fmtflags set_flags;
  std::ios_base::fmtflags clear_flags;
  int64_t width;
  char fill;
  bool prefix;
};

std::ostream& put_numeric_format(std::ostream& stream, const numeric_format_t& number);
inline std::ostream& operator<<(std::ostream& stream, const numeric_format_t& number) {
  return put_numeric_format(stream, number);
}

// Index of the last character; throws std::length_error for an empty string.
std::string::size_type last_char_index(const std::string& text);
