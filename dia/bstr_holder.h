// One BSTR owned, or null; its text in the ANSI code page.
#pragma once

#include <cstdint>
#include <string>

#include "win32/com.h"

class bstr_holder_t {
public:
  bstr_holder_t() noexcept = default;
  // Takes the BSTR over (no copy).
  explicit bstr_holder_t(BSTR owned) noexcept : text(owned) {}
  // A duplicate of exactly the source's length; a null source gives an empty, non-null text.
  bstr_holder_t(const bstr_holder_t& other);
  bstr_holder_t(bstr_holder_t&& other) noexcept : text(other.text) { other.text = nullptr; }
  // Nothing when both hold the same pointer; else the old text is freed and the source
  // duplicated as the copy constructor does.
  bstr_holder_t& operator=(const bstr_holder_t& other);
  bstr_holder_t& operator=(bstr_holder_t&& other) noexcept;
  // A record clears and drops a dozen holders at a time, most of them null: those cost no call.
  ~bstr_holder_t() {
    if (text) SysFreeString(text);
  }

  // Frees the text and leaves null.
  void clear() noexcept {
    if (!text) return;
    SysFreeString(text);
    text = nullptr;
  }
  // For a getter's out-parameter: the text held so far is freed first.
  BSTR* out() noexcept {
    clear();
    return &text;
  }
  BSTR get() const noexcept { return text; }
  operator BSTR() const noexcept { return text; }
  bool is_null() const noexcept { return text == nullptr; }
  uint32_t length() const noexcept { return SysStringLen(text); }
  // Exact comparison of the whole text with a NUL-terminated one; false for null.
  bool equals(const OLECHAR* other) const noexcept;

  // The text up to its first NUL in the ANSI code page, "?" for what the page lacks; empty
  // for a null text or when nothing converts.
  std::string to_string() const;
  // The same into a caller's buffer, cut to fit: -1 for a null buffer or size 0, else the
  // length of the text now in the buffer (0 for a null holder).
  int32_t to_buffer(char* buffer, uint32_t size) const;

  BSTR text = nullptr;
};

// The narrow form of UTF-16 text up to its first NUL, measured before it is converted (so a
// text whose narrow form is longer than its UTF-16 length is not lost); "" for null.
std::string narrow_text(const OLECHAR* text);
