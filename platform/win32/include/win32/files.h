// Files and directories the system names.
#pragma once

#include "win32/types.h"

constexpr DWORD MAX_PATH = 260;

extern "C" {
// The temporary directory with a trailing separator: $TMPDIR, else "/tmp/". Returns its length,
// or, when the buffer is too small, the size needed with the NUL (the buffer is not touched).
WIN32_API DWORD GetTempPathA(DWORD size, LPSTR buffer);
}
