/*
 * Formats text in two passes, one to measure and one to write, with the host's formatter or the
 * runtime library's. calibrate_host_format picks between them by setting host_format_offset, which
 * format_at reads on each call. The formatting functions and fmt_exception go through the two _v
 * functions, which turn exceptions into -1. The rest converts UTF-16 to the ANSI code page and
 * inserts text and numbers into streams.
 */
#include "plugin/glue/formatted_text.h"

#include <algorithm>
#include <stdexcept>

#include "win32/crt.h"
#include "win32/seh.h"
#include "win32/text.h"
#include "zelk/host_format.h"

// Constant-initialised, so text formatted before the calibration goes through the runtime library.
int32_t host_format_offset = -1;

// For the probe's nine digits a host count of 9 gives 0 and 10 gives 1; a host that counts nothing
// gives -1 and is not used.
int32_t host_format_offset_for(int a, int b) {
  if (b <= 0) return -1;
  if (a <= 0) return 0;
  return b - a;
}

void calibrate_host_format() {
  int32_t offset = -1;
  // No translator is in force yet while the library loads: the guard takes faults itself.
  if (win32::seh_guard([&] {
        const int a = _scprintf("%i", 123456789);
        const int b = host_snprintf(nullptr, 0, "%i", 123456789);
        offset = host_format_offset_for(a, b);
      }) != 0)
    offset = -1;
  host_format_offset = offset;
}

namespace {

// Formats into text from position start; the string has been checked for a format already.
// Returns the count; leaves text at its first start characters when the count is not positive.
int32_t format_at(std::string& text, std::string::size_type start, const char* format, va_list args) {
  va_list measure;
  // A va_list can be walked only once, so each pass takes its own copy.
  va_copy(measure, args);
  const int32_t offset = host_format_offset;
  int32_t n;
  if (offset >= 0)
    n = host_vsnprintf(nullptr, 0, format, measure) - offset;
  else
    n = _vscprintf(format, measure);
  va_end(measure);
  if (n <= 0) return n;

  // The host's path needs room for a terminator: n 9 makes 10 bytes with offset 0 or 1. The
  // runtime library's fills exactly n, and the extra is cut off again below.
  const std::string::size_type room = offset >= 0 ? n + std::max<int32_t>(1, offset) : n;
  text.resize(start + room, '\0');
  va_list write;
  va_copy(write, args);
  int32_t r;
  if (offset >= 0)
    r = host_vsnprintf(&text[start], room, format, write) - offset;
  else
    r = _vsnprintf(&text[start], room, format, write);
  va_end(write);
  if (offset >= 0 && !text.empty() && text.back() == '\0')
    text.resize(text.size() - (offset > 0 ? offset : 1));
  return r;
}

} // namespace

int32_t assign_format_v(std::string& text, const char* format, va_list args) {
  // The arguments must not point into text, which is emptied before they are read.
  text.clear();
  if (!format) return -1;
  try {
    return format_at(text, 0, format, args);
  } catch (...) {
    text.clear();
    return -1;
  }
}

int32_t assign_format(std::string& text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t r = assign_format_v(text, format, args);
  va_end(args);
  return r;
}

int32_t append_format_v(std::string& text, const char* format, va_list args) {
  if (!format) return -1;
  const std::string::size_type start = text.size();
  try {
    return format_at(text, start, format, args);
  } catch (...) {
    text.resize(start);
    return -1;
  }
}

int32_t append_format(std::string& text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t r = append_format_v(text, format, args);
  va_end(args);
  return r;
}

std::string make_formatted(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  assign_format_v(text, format, args);
  va_end(args);
  return text;
}

fmt_exception::fmt_exception(const char* format, ...) {
  va_list args;
  va_start(args, format);
  assign_format_v(message, format, args);
  va_end(args);
}

int32_t wide_to_narrow(const WCHAR* text, int32_t length, char* buffer, uint32_t size, uint32_t flags,
                       const char* default_char, bool fail_if_default) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (!text) return 0;
  BOOL used_default = FALSE;
  const int limit = static_cast<int>(std::min<uint32_t>(size, INT32_MAX));
  int32_t n = WideCharToMultiByte(CP_ACP, flags, text, length, buffer, limit, default_char, &used_default);
  n = std::clamp<int32_t>(n, 0, limit);
  int32_t result;
  // Three characters converted without a NUL return 4 in a buffer of 10, once the terminator is
  // added. In a buffer of 3 it has no room, so the last character is overwritten and the result is
  // 0.
  if (n == 0) {
    buffer[size - 1] = '\0';
    result = 0;
  } else if (buffer[n - 1] == '\0') {
    result = n;
  } else if (static_cast<uint32_t>(n) < size) {
    buffer[n] = '\0';
    result = n + 1;
  } else {
    buffer[size - 1] = '\0';
    result = 0;
  }
  if (fail_if_default && used_default) return -1;
  return result;
}

int32_t write_wide(std::ostream& stream, const WCHAR* text, int32_t length) {
  if (!text) return 0;
  if (length == -1) length = static_cast<int32_t>(std::char_traits<char16_t>::length(text));
  if (length <= 0) return 0;
  std::string buffer(static_cast<std::string::size_type>(length) + 1, '\0');
  const int32_t converted = wide_to_narrow(text, length, buffer.data(), static_cast<uint32_t>(length) + 1,
                                           WC_COMPOSITECHECK | WC_SEPCHARS, "?", false);
  // Counts up to the first NUL, as the inserter does, so an embedded NUL ends both.
  const int32_t n = converted > 0 ? static_cast<int32_t>(std::char_traits<char>::length(buffer.c_str())) : 0;
  if (n > 0) stream << buffer.c_str();
  return n;
}

std::ostream& put_numeric_format(std::ostream& stream, const numeric_format_t& number) {
  using std::ios_base;
  ios_base::fmtflags clear = number.clear_flags | ios_base::showbase;
  // setf only adds bits: unless the whole field is cleared, hex set on a decimal stream would
  // leave both bases on.
  if (number.set_flags & (ios_base::left | ios_base::right | ios_base::internal)) clear |= ios_base::adjustfield;
  if (number.set_flags & (ios_base::dec | ios_base::hex | ios_base::oct)) clear |= ios_base::basefield;
  if (number.set_flags & (ios_base::fixed | ios_base::scientific)) clear |= ios_base::floatfield;
  stream.unsetf(clear);
  if (number.set_flags) stream.setf(number.set_flags);

  if (number.prefix) {
    stream.width(0);
    const ios_base::fmtflags base = stream.flags() & ios_base::basefield;
    if (base == ios_base::hex) {
      stream.put(stream.widen('0'));
      stream.put(stream.widen('x'));
    } else if (base == ios_base::oct) {
      stream.put(stream.widen('0'));
    }
  }
  if (number.width > 0) {
    stream.width(number.width);
    stream.fill(stream.widen(number.fill));
  }
  // On a default stream, 255 with hex, prefix, width 4 and fill '0' gives 0x00ff: the width covers
  // the digits only. Inserting resets the width, but flags and fill stay changed.
  stream << static_cast<unsigned int>(number.value);
  return stream;
}

std::string::size_type last_char_index(const std::string& text) {
  // Without this check size() - 1 would wrap around to the largest value.
  if (text.empty()) throw std::length_error("container is empty");
  return text.size() - 1;
}
