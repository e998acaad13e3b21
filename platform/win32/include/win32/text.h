// The ANSI code page: Windows-1252 whatever the machine's locale, "?" for what it lacks.
#pragma once

#include "win32/types.h"

#include <string>
#include <string_view>

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_1252 = 1252;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD WC_DISCARDNS = 0x10;
constexpr DWORD WC_SEPCHARS = 0x20;
constexpr DWORD WC_DEFAULTCHAR = 0x40;
constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;

extern "C" {
WIN32_API UINT GetACP();
// Length -1 means "up to and with the terminating NUL" (the count then includes it); a zero
// destination size asks for the size needed. 1252 (CP_ACP) and UTF-8 are the pages known.
// WC_COMPOSITECHECK folds a letter and a following combining mark into the precomposed
// character where the page has one. No best-fit mapping: what the page lacks becomes the
// default character ("?" unless given) and sets *usedDefault.
WIN32_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multi,
                                  int multiSize, LPCSTR defaultChar, BOOL* usedDefault);
WIN32_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multi, int multiLength, LPWSTR wide,
                                  int wideSize);
}

namespace win32 {
// One UTF-16 unit in Windows-1252, or -1 when the page lacks it.
WIN32_API int cp1252_from_unit(char16_t unit);
WIN32_API char16_t cp1252_to_unit(unsigned char byte);
// Whole texts, "?" for what the page lacks (a surrogate pair is one character).
WIN32_API std::string ansi_from_utf16(std::u16string_view text, bool* usedDefault = nullptr);
WIN32_API std::u16string utf16_from_ansi(std::string_view text);
WIN32_API std::u16string utf16_from_utf8(std::string_view text);
WIN32_API std::string utf8_from_utf16(std::u16string_view text);
// File paths between the system (bytes: a Linux name may hold any byte but "/" and NUL) and
// wide text: UTF-8, where each byte that begins no well-formed sequence becomes the lone
// surrogate U+DC00 + byte and back again, so that every path comes back byte for byte.
WIN32_API std::u16string utf16_from_path(std::string_view path);
WIN32_API std::string path_from_utf16(std::u16string_view wide);
} // namespace win32
