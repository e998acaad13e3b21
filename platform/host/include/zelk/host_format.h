// The host's formatter and bounded text copies (MS printf dialect: "l" is 32-bit, "I64" and
// "I32" give the width, "%S" takes UTF-16 text).
#pragma once

#include "zelk/host_types.h"

extern "C" {
// Formats into buf (nullptr/0 only measures). Returns the length of the whole text; with
// a buffer of at least length+1 bytes the whole text and a NUL are written, otherwise as
// much as fits and a NUL.
ZELK_HOST_API int host_vsnprintf(char* buf, size_t size, const char* format, va_list ap);
ZELK_HOST_API int host_snprintf(char* buf, size_t size, const char* format, ...);
// Copies at most size-1 characters and always terminates (size > 0).
ZELK_HOST_API char* host_strncpy(char* dst, const char* src, size_t size);
// Appends to dst, keeping the whole within size bytes, always terminated.
ZELK_HOST_API char* host_strncat(char* dst, const char* src, size_t size);
// True when the path names something, of any kind (a link that loops too); false for none,
// a link that leads nowhere, "" and null.
ZELK_HOST_API bool host_file_exists(const char* path);
}
