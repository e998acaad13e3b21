// The thread's last error and the system's message texts.
#pragma once

#include "win32/types.h"

#include <cstdarg>

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x2000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0xFF;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

#ifndef MAKELANGID
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
#endif
constexpr WORD LANG_NEUTRAL = 0, SUBLANG_DEFAULT = 1;

extern "C" {
WIN32_API DWORD GetLastError();
WIN32_API void SetLastError(DWORD code);

// FORMAT_MESSAGE_FROM_SYSTEM: the system text of a Win32 error code or an HRESULT we know,
// with the trailing "\r\n". With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is a char** that
// receives a LocalAlloc'd text (free it with LocalFree). Returns the length without the NUL,
// or 0 with ERROR_MR_MID_NOT_FOUND when there is no text (the output is then NULL/untouched).
// Inserts are never expanded: callers pass FORMAT_MESSAGE_IGNORE_INSERTS or texts have none.
WIN32_API DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                               DWORD size, va_list* arguments);
}

namespace win32 {
// The system text of a code without the trailing "\r\n", or nullptr when there is none.
// After set_failure_text for the same code, that text follows the system's (or stands alone).
WIN32_API const char* system_message_text(DWORD code);
// What a library says of the failure it just reported with code (a PDB engine names the file
// and the fault), so that the message text of the code tells the user more than its number.
// Kept per thread until the next call; an empty text forgets it.
WIN32_API void set_failure_text(DWORD code, const char* text);
} // namespace win32
