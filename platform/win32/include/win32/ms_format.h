// The MS printf dialect: "l" is 32-bit, "I64"/"ll" 64-bit, "I32" 32-bit, "I"/"z"/"t" the
// size of a pointer, "h"/"hh" short/char; "%S" and "%ls" take UTF-16 text (char16_t*) and
// "%C"/"%lc" a UTF-16 unit, written in code page 1252 with "?" for what it lacks; "%p" is
// upper-case hex of pointer width; "0" pads every conversion (text too) unless "-" or an
// integer precision is given; "(null)" for a null text. "%n", "%Z" and unknown conversions
// are bad formats.
#pragma once

#include "win32/types.h"

#include <cstdarg>
#include <string>

extern "C" {
// Returns the length of the whole text, or -1 for a bad format. When buf and size are given,
// writes at most size-1 characters and a NUL (on a bad format the buffer holds an empty text).
WIN32_API int ms_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap);
WIN32_API int ms_snprintf(char* buf, size_t size, const char* fmt, ...);
}

namespace win32 {
// Writes at most size characters and no terminator of its own; returns the whole length or -1
// for a bad format. The building block of ms_vsnprintf and the CRT's _vsnprintf.
WIN32_API int ms_format_raw(char* buf, size_t size, const char* fmt, va_list ap);
// The whole text as a string (empty on a bad format).
WIN32_API std::string ms_vformat(const char* fmt, va_list ap);
WIN32_API std::string ms_format(const char* fmt, ...);
} // namespace win32
