// The MS C runtime's counting formatters, over the MS printf dialect (win32/ms_format.h).
#pragma once

#include "win32/types.h"

#include <cstdarg>

extern "C" {
// Length of the formatted text; -1 on a bad format.
WIN32_API int _vscprintf(const char* format, va_list args);
WIN32_API int _scprintf(const char* format, ...);
// Writes at most count characters. The text length when it is below count (then with a NUL);
// count with no terminator when the text is exactly count long; -1 when it is longer (count
// characters written, no terminator) or on a bad format. A null buffer with count 0 measures.
WIN32_API int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
WIN32_API int _snprintf(char* buffer, size_t count, const char* format, ...);
}
