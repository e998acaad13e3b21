#include "dia/bstr_holder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "plugin/glue/formatted_text.h"
#include "win32/text.h"

namespace {

// WC_COMPOSITECHECK | WC_SEPCHARS, as every conversion of engine text uses.
constexpr DWORD narrow_flags = 0x220;

BSTR duplicate(BSTR source) { return SysAllocStringLen(source, SysStringLen(source)); }

} // namespace

bstr_holder_t::bstr_holder_t(const bstr_holder_t& other) : text(duplicate(other.text)) {}

bstr_holder_t& bstr_holder_t::operator=(const bstr_holder_t& other) {
  if (text != other.text) {
    SysFreeString(text);
    text = duplicate(other.text);
  }
  return *this;
}

bstr_holder_t& bstr_holder_t::operator=(bstr_holder_t&& other) noexcept {
  if (this != &other) {
    SysFreeString(text);
    text = other.text;
    other.text = nullptr;
  }
  return *this;
}

bool bstr_holder_t::equals(const OLECHAR* other) const noexcept {
  if (!text || !other) return false;
  return std::u16string_view(text, SysStringLen(text)) == std::u16string_view(other);
}

std::string narrow_text(const OLECHAR* text) {
  if (!text) return std::string();
  // Measure first: a buffer of one byte per UTF-16 unit is too small for a multi-byte page.
  const uint32_t units = static_cast<uint32_t>(std::char_traits<char16_t>::length(text));
  // ASCII comes through every ANSI page as it is: most names of a PDB need no conversion.
  if (std::all_of(text, text + units, [](char16_t unit) { return unit < 0x80; })) return std::string(text, text + units);
  const int needed = WideCharToMultiByte(CP_ACP, narrow_flags, text, -1, nullptr, 0, "?", nullptr);
  const uint32_t size = std::max<uint32_t>(units + 1, needed > 0 ? static_cast<uint32_t>(needed) : 0);
  // Most names fit on the stack: only a long text takes a buffer from the heap.
  char local[512];
  std::vector<char> heap;
  char* buffer = local;
  if (size > sizeof local) {
    heap.resize(size);
    buffer = heap.data();
  }
  std::memset(buffer, 0, size);
  if (wide_to_narrow(text, -1, buffer, size, narrow_flags, "?", false) <= 0) return std::string();
  return std::string(buffer);
}

std::string bstr_holder_t::to_string() const { return narrow_text(text); }

int32_t bstr_holder_t::to_buffer(char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return -1;
  buffer[0] = '\0';
  if (!text) return 0;
  // Converted whole, then cut: a text that does not fit keeps what fits in front of the NUL.
  const std::string narrow = to_string();
  const std::size_t n = std::min<std::size_t>(narrow.size(), size - 1);
  std::memcpy(buffer, narrow.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(std::strlen(buffer));
}
