// The MS runtime's counting formatters over the dialect formatter.
#include "win32/crt.h"

#include "win32/ms_format.h"

#include <algorithm>

extern "C" {

int _vscprintf(const char* format, va_list args) { return win32::ms_format_raw(nullptr, 0, format, args); }

int _scprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vscprintf(format, args);
  va_end(args);
  return n;
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  if (!buffer && count) return -1;
  int n = win32::ms_format_raw(buffer, count, format, args);
  if (n < 0) {
    if (count) buffer[0] = '\0';
    return -1;
  }
  size_t length = static_cast<size_t>(n);
  if (length < count) buffer[length] = '\0';
  // Measuring with no buffer gives the length, as the current runtime does.
  if (length > count && buffer) return -1;
  return n;
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

} // extern "C"
