/*
 * Converts text between UTF-8 and UTF-16, wraps it in BSTRs, and compares names for searches.
 * Malformed input does not fail a conversion between the two encodings: each bad unit becomes
 * U+FFFD, so such text does not survive a round trip. Paths therefore take their own pair of
 * functions through the win32 layer. The caller owns each BSTR returned and frees it with
 * SysFreeString.
 */
#include "dia/text.h"

#include <cstdint>

#include "dia/dia_interfaces.h"
#include "win32/text.h"

namespace zelk::dia {

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: one to three bytes give one UTF-16 unit, four bytes give two.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    // n counts the continuation bytes. C0 and C1 could only start overlong forms of ASCII, so
    // leaving them out here spares two-byte sequences the range check below.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      out.push_back(u'\xFFFD');
      ++i;
      continue;
    }
    // The lead byte and all n followers must lie inside the text, hence the strict comparison.
    bool ok = s.size() - i > n;
    for (size_t k = 1; ok && k <= n; ++k) {
      auto d = static_cast<uint8_t>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 would decode to 0), surrogates, and values above U+10FFFF.
    if (ok && ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
               (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      out.push_back(u'\xFFFD');
      // Only the lead byte is skipped, so a good character after a broken sequence survives: E2 41
      // gives U+FFFD, then 'A'.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n + 1;
  }
  return out;
}

BSTR make_bstr(std::string_view utf8) {
  // Names are ASCII nearly always: widened straight into the BSTR, with no text between.
  size_t ascii = 0;
  while (ascii < utf8.size() && static_cast<uint8_t>(utf8[ascii]) < 0x80) ++ascii;
  if (ascii == utf8.size()) {
    // With a null source this allocates the characters and the terminator but leaves the
    // characters for the loop to fill.
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(utf8.size()));
    if (out)
      for (size_t i = 0; i < utf8.size(); ++i) out[i] = static_cast<char16_t>(utf8[i]);
    return out;
  }
  std::u16string w = to_utf16(utf8);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

BSTR make_path_bstr(std::string_view path) {
  const std::u16string w = win32::utf16_from_path(path);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::string path_from_wide(const char16_t* text) {
  return text ? win32::path_from_utf16(text) : std::string();
}

std::string to_utf8(const char16_t* text) {
  std::string out;
  if (!text) return out;
  for (size_t i = 0; text[i]; ++i) {
    uint32_t cp = text[i];
    // Reading one unit ahead stays in bounds: at worst it is the terminator, which fails the range
    // test.
    if (cp >= 0xD800 && cp < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      // A surrogate without its partner has no UTF-8 form.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace {

// Folds ASCII letters only; bytes of longer UTF-8 sequences pass unchanged.
char fold(char c, bool insensitive) {
  return insensitive && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// '*' matches any run, '?' one character.
bool wildcard(std::string_view s, std::string_view p, bool insensitive) {
  size_t si = 0, pi = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || fold(p[pi], insensitive) == fold(s[si], insensitive))) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' takes one more byte and matching resumes after it. For "a*b" on
      // "abcb", the first 'b' leaves "cb" over, so the star grows to "bc" and the final 'b' fits.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Pattern left over here means the name ran out too early.
  return pi == p.size();
}

}  // namespace

bool name_matches(std::string_view name, std::string_view pattern, DWORD options) {
  bool insensitive = options & nsfCaseInsensitive;
  if (options & nsfFNameExt) {
    // Only the name loses its directory, so under this flag a literal pattern containing a slash
    // cannot match.
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
  }
  if (options & nsfRegularExpression) return wildcard(name, pattern, insensitive);
  // Folding keeps lengths, so unequal sizes cannot match, and the loop may index both texts by i.
  if (name.size() != pattern.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (fold(name[i], insensitive) != fold(pattern[i], insensitive)) return false;
  return true;
}

}  // namespace zelk::dia
