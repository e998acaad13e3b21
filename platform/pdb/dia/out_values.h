// How the getters of the engine's item objects (lines, files, frames, segments, section
// contributions, injected sources) hand out a value: E_POINTER for a null out-pointer, S_FALSE
// when the item has no such value.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "dia/text.h"

namespace zelk::dia {

template <typename T>
HRESULT put(T* out, uint64_t value, bool present = true) {
  if (!out) return E_POINTER;
  if (!present) return S_FALSE;
  *out = static_cast<T>(value);
  return S_OK;
}

inline HRESULT put_rva(DWORD* out, std::optional<uint32_t> rva) {
  return put(out, rva.value_or(0), rva.has_value());
}

// A virtual address is only known once the session has a load address.
inline HRESULT put_va(ULONGLONG* out, ULONGLONG load_address, std::optional<uint32_t> rva) {
  return put(out, load_address + rva.value_or(0), rva.has_value() && load_address != 0);
}

inline HRESULT put_text(BSTR* out, std::string_view utf8) {
  if (!out) return E_POINTER;
  *out = make_bstr(utf8);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The size in *size; the bytes too when data is given and cb_data holds them.
inline HRESULT put_bytes(DWORD cb_data, DWORD* size, BYTE* data, std::span<const uint8_t> bytes) {
  if (!size) return E_POINTER;
  *size = static_cast<DWORD>(bytes.size());
  if (!data) return S_OK;
  if (cb_data < bytes.size()) return E_INVALIDARG;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return S_OK;
}

}  // namespace zelk::dia
