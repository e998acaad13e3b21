// The MS printf dialect. Integers, characters and texts are formatted here; floating-point
// conversions go to the C library with a format we rebuild from the parsed directive.
#include "win32/ms_format.h"

#include "win32/text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps the first cap characters and counts all of them.
class sink_t {
 public:
  sink_t(char* buf, size_t cap) : buf_(buf), cap_(buf ? cap : 0) {}

  void put(char c) {
    if (len_ < cap_) buf_[len_] = c;
    ++len_;
  }
  void put(const char* s, size_t n) {
    if (len_ < cap_) std::memcpy(buf_ + len_, s, std::min(n, cap_ - len_));
    len_ += n;
  }
  void fill(char c, size_t n) {
    if (len_ < cap_) std::memset(buf_ + len_, c, std::min(n, cap_ - len_));
    len_ += n;
  }
  size_t length() const { return len_; }

 private:
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
};

enum class size_t_ { none, hh, h, l, ll, native, long_double, wide };

struct spec_t {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  size_t width = 0;
  int precision = -1; // -1: none
  size_t_ size = size_t_::none;
  char conv = 0;
};

// Width and precision beyond this are taken as this much; the text is counted, not stored.
constexpr size_t k_max_field = INT_MAX;

size_t parse_number(const char*& p) {
  size_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<size_t>(*p - '0');
    if (v > k_max_field) v = k_max_field;
    ++p;
  }
  return v;
}

// Pads a field of body length n around the body written by emit.
template <typename Emit>
void pad_field(sink_t& out, const spec_t& s, size_t n, Emit emit) {
  size_t pad = s.width > n ? s.width - n : 0;
  if (s.left) {
    emit();
    out.fill(' ', pad);
  } else {
    out.fill(s.zero ? '0' : ' ', pad);
    emit();
  }
}

void format_integer(sink_t& out, spec_t s, unsigned long long magnitude, bool negative, bool is_signed) {
  char digits[32];
  size_t nd = 0;
  unsigned base = s.conv == 'o' ? 8 : (s.conv == 'x' || s.conv == 'X' || s.conv == 'p') ? 16 : 10;
  const char* alphabet = s.conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
  for (unsigned long long v = magnitude; v; v /= base) digits[nd++] = alphabet[v % base];
  // nd == 0 for zero: precision 0 prints no digits, otherwise one "0".
  size_t precision = s.precision < 0 ? 1 : static_cast<size_t>(s.precision);
  size_t zeros = precision > nd ? precision - nd : 0;
  if (s.conv == 'o' && s.alt && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;

  char prefix[2];
  size_t np = 0;
  if (is_signed) {
    if (negative) prefix[np++] = '-';
    else if (s.plus) prefix[np++] = '+';
    else if (s.space) prefix[np++] = ' ';
  }
  if (s.alt && magnitude != 0 && (s.conv == 'x' || s.conv == 'X')) {
    prefix[np++] = '0';
    prefix[np++] = s.conv;
  }
  if (s.precision >= 0) s.zero = false; // a precision gives the digits; padding is spaces then
  size_t body = np + zeros + nd;
  size_t pad = s.width > body ? s.width - body : 0;
  if (!s.left && !s.zero) out.fill(' ', pad);
  out.put(prefix, np);
  if (!s.left && s.zero) out.fill('0', pad);
  out.fill('0', zeros);
  for (size_t i = nd; i-- > 0;) out.put(digits[i]);
  if (s.left) out.fill(' ', pad);
}

void format_text(sink_t& out, const spec_t& s, const char* text) {
  if (!text) text = "(null)";
  size_t n = s.precision < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(s.precision));
  pad_field(out, s, n, [&] { out.put(text, n); });
}

void format_wide_text(sink_t& out, const spec_t& s, const char16_t* text) {
  if (!text) {
    format_text(out, s, nullptr);
    return;
  }
  std::u16string_view w(text);
  std::string narrow = win32::ansi_from_utf16(w);
  size_t n = s.precision < 0 ? narrow.size() : std::min(narrow.size(), static_cast<size_t>(s.precision));
  pad_field(out, s, n, [&] { out.put(narrow.data(), n); });
}

void format_char(sink_t& out, const spec_t& s, char c) {
  pad_field(out, s, 1, [&] { out.put(c); });
}

// Floating point through the C library for the digits; the field is padded here, so that a
// huge width is counted rather than allocated.
constexpr int k_max_float_precision = 4096;

template <typename Float>
bool format_float(sink_t& out, const spec_t& s, Float v) {
  char f[16];
  size_t k = 0;
  f[k++] = '%';
  if (s.plus) f[k++] = '+';
  if (s.space) f[k++] = ' ';
  if (s.alt) f[k++] = '#';
  f[k++] = '.';
  f[k++] = '*';
  if constexpr (sizeof(Float) > sizeof(double)) f[k++] = 'L';
  f[k++] = s.conv;
  f[k] = 0;
  int precision = std::min(s.precision, k_max_float_precision);
  int n = std::snprintf(nullptr, 0, f, precision, v);
  if (n < 0) return false;
  std::vector<char> text(static_cast<size_t>(n) + 1);
  std::snprintf(text.data(), text.size(), f, precision, v);
  size_t len = static_cast<size_t>(n);
  size_t pad = s.width > len ? s.width - len : 0;
  bool finite = std::isfinite(static_cast<long double>(v));
  if (s.left) {
    out.put(text.data(), len);
    out.fill(' ', pad);
  } else if (s.zero && finite) {
    // Zeros go after the sign and a hexadecimal prefix.
    size_t at = (text[0] == '-' || text[0] == '+' || text[0] == ' ') ? 1 : 0;
    if ((s.conv == 'a' || s.conv == 'A') && len >= at + 2 && text[at] == '0') at += 2;
    out.put(text.data(), at);
    out.fill('0', pad);
    out.put(text.data() + at, len - at);
  } else {
    out.fill(' ', pad);
    out.put(text.data(), len);
  }
  return true;
}

// Parses the size prefix at p, if any.
void parse_size(const char*& p, spec_t& s) {
  switch (*p) {
    case 'h':
      ++p;
      if (*p == 'h') {
        ++p;
        s.size = size_t_::hh;
      } else {
        s.size = size_t_::h;
      }
      return;
    case 'l':
      ++p;
      if (*p == 'l') {
        ++p;
        s.size = size_t_::ll;
      } else {
        s.size = size_t_::l;
      }
      return;
    case 'L': ++p; s.size = size_t_::long_double; return;
    case 'w': ++p; s.size = size_t_::wide; return;
    case 'j': ++p; s.size = size_t_::ll; return;
    case 'z':
    case 't': ++p; s.size = size_t_::native; return;
    case 'I':
      if (p[1] == '6' && p[2] == '4') {
        p += 3;
        s.size = size_t_::ll;
      } else if (p[1] == '3' && p[2] == '2') {
        p += 3;
        s.size = size_t_::l;
      } else {
        ++p;
        s.size = size_t_::native;
      }
      return;
    default: return;
  }
}

// Formats into out; false for a bad format.
bool format_all(sink_t& out, const char* fmt, va_list ap) {
  for (const char* p = fmt; *p;) {
    if (*p != '%') {
      const char* q = std::strchr(p, '%');
      size_t n = q ? static_cast<size_t>(q - p) : std::strlen(p);
      out.put(p, n);
      p += n;
      continue;
    }
    ++p;
    spec_t s;
    for (;; ++p) {
      if (*p == '-') s.left = true;
      else if (*p == '+') s.plus = true;
      else if (*p == ' ') s.space = true;
      else if (*p == '#') s.alt = true;
      else if (*p == '0') s.zero = true;
      else break;
    }
    if (*p == '*') {
      ++p;
      int w = va_arg(ap, int);
      if (w < 0) {
        s.left = true;
        s.width = static_cast<size_t>(-static_cast<long long>(w));
      } else {
        s.width = static_cast<size_t>(w);
      }
    } else {
      s.width = parse_number(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        int v = va_arg(ap, int);
        s.precision = v < 0 ? -1 : v;
      } else {
        s.precision = static_cast<int>(parse_number(p));
      }
    }
    parse_size(p, s);
    s.conv = *p;
    if (!s.conv) return false; // the text ended inside a directive
    ++p;
    if (s.left) s.zero = false;
    if (s.plus) s.space = false;

    switch (s.conv) {
      case '%': out.put('%'); break;
      case 'd':
      case 'i': {
        long long v;
        switch (s.size) {
          case size_t_::hh: v = static_cast<signed char>(va_arg(ap, int)); break;
          case size_t_::h: v = static_cast<short>(va_arg(ap, int)); break;
          case size_t_::ll:
          case size_t_::long_double: v = va_arg(ap, long long); break;
          case size_t_::native: v = static_cast<long long>(va_arg(ap, ptrdiff_t)); break;
          default: v = va_arg(ap, int); break;
        }
        unsigned long long m = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        format_integer(out, s, m, v < 0, true);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v;
        switch (s.size) {
          case size_t_::hh: v = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
          case size_t_::h: v = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
          case size_t_::ll:
          case size_t_::long_double: v = va_arg(ap, unsigned long long); break;
          case size_t_::native: v = va_arg(ap, size_t); break;
          default: v = va_arg(ap, unsigned); break;
        }
        format_integer(out, s, v, false, false);
        break;
      }
      case 'p': {
        auto v = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
        spec_t ps = s;
        ps.precision = static_cast<int>(2 * sizeof(void*));
        ps.alt = false;
        format_integer(out, ps, v, false, false);
        break;
      }
      case 'c':
      case 'C': {
        bool wide = s.size == size_t_::l || s.size == size_t_::wide || (s.conv == 'C' && s.size != size_t_::h);
        int v = va_arg(ap, int);
        if (wide) {
          int b = win32::cp1252_from_unit(static_cast<char16_t>(v));
          format_char(out, s, b < 0 ? '?' : static_cast<char>(b));
        } else {
          format_char(out, s, static_cast<char>(v));
        }
        break;
      }
      case 's':
      case 'S': {
        bool wide = s.size == size_t_::l || s.size == size_t_::wide || (s.conv == 'S' && s.size != size_t_::h);
        if (wide) format_wide_text(out, s, va_arg(ap, const char16_t*));
        else format_text(out, s, va_arg(ap, const char*));
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (s.size == size_t_::long_double ? !format_float(out, s, va_arg(ap, long double))
                                           : !format_float(out, s, va_arg(ap, double)))
          return false;
        break;
      default: return false; // %n (disabled as in the MS runtime), %Z and anything unknown
    }
  }
  return true;
}

int finish(const sink_t& out, bool ok) {
  if (!ok || out.length() > static_cast<size_t>(INT_MAX)) return -1;
  return static_cast<int>(out.length());
}

} // namespace

namespace win32 {

int ms_format_raw(char* buf, size_t size, const char* fmt, va_list ap) {
  if (!fmt) return -1;
  sink_t out(buf, size);
  va_list copy;
  va_copy(copy, ap);
  bool ok = format_all(out, fmt, copy);
  va_end(copy);
  return finish(out, ok);
}

std::string ms_vformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = ms_format_raw(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n), '\0');
  va_copy(copy, ap);
  ms_format_raw(text.data(), text.size(), fmt, copy);
  va_end(copy);
  return text;
}

std::string ms_format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = ms_vformat(fmt, ap);
  va_end(ap);
  return text;
}

} // namespace win32

extern "C" {

int ms_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) {
  bool store = buf && size;
  int n = win32::ms_format_raw(store ? buf : nullptr, store ? size - 1 : 0, fmt, ap);
  if (store) buf[n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1)] = '\0';
  return n;
}

int ms_snprintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = ms_vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

} // extern "C"
