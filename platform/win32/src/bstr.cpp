// BSTR: a UTF-16 text with its byte length in the 32-bit word before it and a NUL after it.
// The block starts 8 bytes before the text, so that the text keeps the heap's alignment.
#include "win32/com.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t k_header = 8;
constexpr UINT k_max_bytes = 0xFFFFFFF0u - k_header;

char* block_of(BSTR text) { return reinterpret_cast<char*>(text) - k_header; }

DWORD byte_length(BSTR text) {
  DWORD n;
  std::memcpy(&n, reinterpret_cast<char*>(text) - sizeof(DWORD), sizeof n);
  return n;
}

// A BSTR of bytes bytes (the text's units beyond the copied ones are zero), or null.
BSTR allocate(const void* source, UINT bytes) {
  if (bytes > k_max_bytes) return nullptr;
  auto* block = static_cast<char*>(std::calloc(1, k_header + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  DWORD n = bytes;
  std::memcpy(block + k_header - sizeof(DWORD), &n, sizeof n);
  if (source) std::memcpy(block + k_header, source, bytes);
  return reinterpret_cast<BSTR>(block + k_header);
}

OLECHAR fold(OLECHAR c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<OLECHAR>(c + 0x20);
  return c;
}

} // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  size_t n = std::char_traits<char16_t>::length(text);
  if (n > k_max_bytes / 2) return nullptr;
  return allocate(text, static_cast<UINT>(n * 2));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > k_max_bytes / 2) return nullptr;
  return allocate(text, length * 2);
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return allocate(bytes, length); }

UINT SysStringLen(BSTR text) { return text ? byte_length(text) / 2 : 0; }

UINT SysStringByteLen(BSTR text) { return text ? byte_length(text) : 0; }

void SysFreeString(BSTR text) {
  if (text) std::free(block_of(text));
}

HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags) {
  UINT nl = SysStringLen(left), nr = SysStringLen(right);
  bool fold_case = flags & NORM_IGNORECASE;
  for (UINT i = 0; i < nl && i < nr; ++i) {
    OLECHAR a = fold_case ? fold(left[i]) : left[i];
    OLECHAR b = fold_case ? fold(right[i]) : right[i];
    if (a != b) return a < b ? VARCMP_LT : VARCMP_GT;
  }
  if (nl == nr) return VARCMP_EQ;
  return nl < nr ? VARCMP_LT : VARCMP_GT;
}

} // extern "C"
