// Windows-1252 and UTF-8 conversions with the Win32 calling conventions.
#include "win32/text.h"

#include "win32/errors.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace {

// 0x80-0x9F of Windows-1252; the five holes map to the C1 controls, as Windows does.
constexpr std::array<char16_t, 32> k_high_controls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Letter + combining mark -> precomposed character, for the characters Windows-1252 has.
struct composition_t {
  char16_t base, mark, composed;
};
constexpr composition_t k_compositions[] = {
    {u'A', 0x300, 0xC0}, {u'A', 0x301, 0xC1}, {u'A', 0x302, 0xC2}, {u'A', 0x303, 0xC3}, {u'A', 0x308, 0xC4},
    {u'A', 0x30A, 0xC5}, {u'C', 0x327, 0xC7}, {u'E', 0x300, 0xC8}, {u'E', 0x301, 0xC9}, {u'E', 0x302, 0xCA},
    {u'E', 0x308, 0xCB}, {u'I', 0x300, 0xCC}, {u'I', 0x301, 0xCD}, {u'I', 0x302, 0xCE}, {u'I', 0x308, 0xCF},
    {u'N', 0x303, 0xD1}, {u'O', 0x300, 0xD2}, {u'O', 0x301, 0xD3}, {u'O', 0x302, 0xD4}, {u'O', 0x303, 0xD5},
    {u'O', 0x308, 0xD6}, {u'U', 0x300, 0xD9}, {u'U', 0x301, 0xDA}, {u'U', 0x302, 0xDB}, {u'U', 0x308, 0xDC},
    {u'Y', 0x301, 0xDD}, {u'a', 0x300, 0xE0}, {u'a', 0x301, 0xE1}, {u'a', 0x302, 0xE2}, {u'a', 0x303, 0xE3},
    {u'a', 0x308, 0xE4}, {u'a', 0x30A, 0xE5}, {u'c', 0x327, 0xE7}, {u'e', 0x300, 0xE8}, {u'e', 0x301, 0xE9},
    {u'e', 0x302, 0xEA}, {u'e', 0x308, 0xEB}, {u'i', 0x300, 0xEC}, {u'i', 0x301, 0xED}, {u'i', 0x302, 0xEE},
    {u'i', 0x308, 0xEF}, {u'n', 0x303, 0xF1}, {u'o', 0x300, 0xF2}, {u'o', 0x301, 0xF3}, {u'o', 0x302, 0xF4},
    {u'o', 0x303, 0xF5}, {u'o', 0x308, 0xF6}, {u'u', 0x300, 0xF9}, {u'u', 0x301, 0xFA}, {u'u', 0x302, 0xFB},
    {u'u', 0x308, 0xFC}, {u'y', 0x301, 0xFD}, {u'y', 0x308, 0xFF}, {u'S', 0x30C, 0x160}, {u's', 0x30C, 0x161},
    {u'Z', 0x30C, 0x17D}, {u'z', 0x30C, 0x17E}, {u'Y', 0x308, 0x178},
};

// Linear search for the exact letter and mark pair; nullopt means the table has no single
// character for it, and the caller then treats the two units separately.
std::optional<char16_t> compose(char16_t base, char16_t mark) {
  for (const auto& c : k_compositions)
    if (c.base == base && c.mark == mark) return c.composed;
  return std::nullopt;
}

bool is_combining_mark(char16_t u) { return u >= 0x300 && u <= 0x36F; }
bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// All four identifiers select the same Windows-1252 tables, so CP_OEMCP gives no separate OEM
// character set here.
bool is_ansi_page(UINT page) { return page == CP_ACP || page == CP_1252 || page == CP_THREAD_ACP || page == CP_OEMCP; }

// Appends one code point as UTF-8.
void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes carry 4 + 6 + 6 bits: U+20AC gives 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, that
    // is E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Hands the converted text out the Win32 way: size query, whole fit, or 0 with the error.
template <typename Char>
int deliver(const std::basic_string<Char>& text, Char* out, int outSize) {
  // The Win32 functions return the count as an int, so a longer text is refused before the cast
  // below could overflow.
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int need = static_cast<int>(text.size());
  // A size query never touches out, which may therefore be null.
  if (outSize == 0) return need;
  if (need > outSize) {
    // The part that fits is still written before the call fails, without a terminator of its own;
    // callers must go by the return value of 0, not by the buffer.
    std::copy_n(text.data(), outSize, out);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy_n(text.data(), need, out);
  return need;
}

} // namespace

namespace win32 {

// Returns the byte, or -1 when Windows-1252 lacks the character. The index in the table gives the
// byte: U+20AC stands at 0, hence 0x80. A unit such as 0x0081 is found in its hole and maps to
// itself, while 0x0080 is not in the table and gives -1.
int cp1252_from_unit(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
  for (size_t i = 0; i < k_high_controls.size(); ++i)
    if (k_high_controls[i] == unit) return static_cast<int>(0x80 + i);
  return -1;
}

// Defined for all 256 bytes, and cp1252_from_unit takes each result back to the same byte.
char16_t cp1252_to_unit(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return k_high_controls[byte - 0x80];
  return byte;
}

std::string ansi_from_utf16(std::u16string_view text, bool* usedDefault) {
  std::string out;
  out.reserve(text.size());
  bool used = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    // Skip the low half so that a character outside the BMP yields one '?' and not two; u keeps
    // the high half, which has no byte and so takes the branch below.
    if (is_high_surrogate(u) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) ++i;
    int b = cp1252_from_unit(u);
    if (b < 0) {
      used = true;
      b = '?';
    }
    out += static_cast<char>(b);
  }
  if (usedDefault) *usedDefault = used;
  return out;
}

std::u16string utf16_from_ansi(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Without the cast a signed char of 0x80 or more would be negative before it is converted to the
  // parameter type; the cast makes the intended byte value plain.
  for (char c : text) out += cp1252_to_unit(static_cast<unsigned char>(c));
  return out;
}

namespace {

// A byte of a file path that begins no well-formed UTF-8 sequence travels as a lone low
// surrogate, which no well-formed text holds, so that the way back gives the byte again.
constexpr char16_t escaped_byte_base = 0xDC00;

// Decodes one sequence per round. A malformed one consumes a single byte, so decoding resumes at
// the very next byte and a valid character after a broken lead byte is kept.
std::u16string decode_utf8(std::string_view text, bool escape_bytes) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    unsigned char b = byte(i);
    char32_t cp = 0xFFFD;
    // The lead byte's high bits give the sequence length: 0xE2 >> 4 is 14, hence 3. Stray
    // continuation bytes and 0xF8 upward get 0 and are handled as malformed.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 1) {
      cp = b;
    } else if (n > 1 && i + n <= text.size()) {
      // Keeps the payload bits of the lead byte: for n = 3 the mask is 0x0F, so 0xE2 contributes
      // 2.
      char32_t v = b & (0x7F >> n);
      bool ok = true;
      for (size_t k = 1; k < n && ok; ++k) {
        ok = (byte(i + k) & 0xC0) == 0x80;
        v = (v << 6) | (byte(i + k) & 0x3F);
      }
      // Smallest code point that needs n bytes, indexed by n. It rejects overlong forms: C0 80
      // decodes to 0, below the 0x80 required for two bytes.
      static constexpr char32_t k_min[] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= k_min[n] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) cp = v;
      else n = 1;
    } else {
      n = 1;
    }
    // A correctly encoded U+FFFD has n == 3, so n == 1 singles out the failures. These have b >=
    // 0x80, which puts the escapes in 0xDC80 to 0xDCFF; byte 0xFF becomes 0xDCFF.
    if (cp == 0xFFFD && n == 1 && escape_bytes) cp = escaped_byte_base + b;
    i += n;
    // Split into a surrogate pair: U+1F600 leaves 0xF600, giving 0xD800 + 0x3D and 0xDC00 + 0x200,
    // that is D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string encode_utf8(std::u16string_view text, bool escaped_bytes) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // Pairs are tested first: a low surrogate in the escape range that follows a high one is half
    // of a character, not an escaped byte.
    if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (escaped_bytes && cp >= escaped_byte_base + 0x80 && cp <= escaped_byte_base + 0xFF) {
      // The raw byte goes out as it was, bypassing put_utf8, which would turn it into a two-byte
      // sequence.
      out += static_cast<char>(cp - escaped_byte_base);
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Other lone surrogates have no UTF-8 form and become U+FFFD; for paths this includes 0xDC00
      // to 0xDC7F, which decode_utf8 never produces as escapes.
      cp = 0xFFFD;
    }
    put_utf8(out, cp);
  }
  return out;
}

} // namespace

// For ordinary text, malformed input is replaced by U+FFFD in both directions, so the original
// bytes cannot be recovered.
std::u16string utf16_from_utf8(std::string_view text) { return decode_utf8(text, false); }
std::string utf8_from_utf16(std::u16string_view text) { return encode_utf8(text, false); }
// Use these two as a pair for file names: a name that is not valid UTF-8 survives the round trip
// byte for byte.
std::u16string utf16_from_path(std::string_view path) { return decode_utf8(path, true); }
std::string path_from_utf16(std::u16string_view wide) { return encode_utf8(wide, true); }

} // namespace win32

extern "C" {

UINT GetACP() { return CP_1252; }

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multi, int multiSize,
                        LPCSTR defaultChar, BOOL* usedDefault) {
  if (!wide || wideLength == 0 || wideLength < -1 || multiSize < 0 || (multiSize > 0 && !multi)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminating zero is converted and counted too; with an explicit length the output
  // is terminated only if the input included the zero.
  size_t n = wideLength == -1 ? std::char_traits<char16_t>::length(wide) + 1 : static_cast<size_t>(wideLength);
  std::u16string_view in(wide, n);
  std::string out;
  if (codePage == CP_UTF8) {
    if (defaultChar || usedDefault) { // Windows refuses both for UTF-8
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    out = win32::utf8_from_utf16(in);
    return deliver(out, multi, multiSize);
  }
  if (!is_ansi_page(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Only the first byte of defaultChar is used; a null or empty string means '?'.
  char fallback = defaultChar && *defaultChar ? *defaultChar : '?';
  bool used = false;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char16_t u = in[i];
    if ((flags & WC_COMPOSITECHECK) && i + 1 < n && is_combining_mark(in[i + 1])) {
      if (auto c = compose(u, in[i + 1])) {
        // Needs no check for -1: each composed character in the table exists in Windows-1252, for
        // example A + U+0300 gives 0xC0.
        out += static_cast<char>(win32::cp1252_from_unit(*c));
        ++i;
        continue;
      }
      // Without this flag an uncomposable pair falls through: the letter is converted below, and
      // the mark becomes the fallback in the next round.
      if (flags & WC_DISCARDNS) { // keep the letter, drop the mark
        int b = win32::cp1252_from_unit(u);
        out += b < 0 ? fallback : static_cast<char>(b);
        used |= b < 0;
        ++i;
        continue;
      }
    }
    if (is_high_surrogate(u) && i + 1 < n && is_low_surrogate(in[i + 1])) ++i;
    int b = win32::cp1252_from_unit(u);
    if (b < 0) {
      used = true;
      out += fallback;
    } else {
      out += static_cast<char>(b);
    }
  }
  // Set before delivery, so the caller learns of replacements from a size query or a buffer that
  // is too small as well.
  if (usedDefault) *usedDefault = used ? TRUE : FALSE;
  return deliver(out, multi, multiSize);
}

// Mirrors WideCharToMultiByte in its argument checks and in deliver; sizes and the result count
// UTF-16 units, so a character outside the BMP counts as two.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multi, int multiLength, LPWSTR wide, int wideSize) {
  if (!multi || multiLength == 0 || multiLength < -1 || wideSize < 0 || (wideSize > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = multiLength == -1 ? std::strlen(multi) + 1 : static_cast<size_t>(multiLength);
  std::string_view in(multi, n);
  std::u16string out;
  if (codePage == CP_UTF8) out = win32::utf16_from_utf8(in);
  else if (is_ansi_page(codePage)) out = win32::utf16_from_ansi(in);
  else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return deliver(out, wide, wideSize);
}

} // extern "C"
