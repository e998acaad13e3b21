// Files and directories the system names.
#pragma once

#include "win32/types.h"

constexpr DWORD MAX_PATH = 260;

extern "C" {
// The user's private temporary directory with a trailing separator: "zelk-<uid>/" under $TMPDIR,
// else under "/tmp/", made with mode 0700 when missing. Returns its length, or, when the buffer is
// too small, the size needed with the NUL (the buffer is not touched); 0 with ERROR_ACCESS_DENIED
// when that directory is not a directory of this user that only the user may write.
WIN32_API DWORD GetTempPathA(DWORD size, LPSTR buffer);
}
