// Warning boxes for failed Win32 and COM calls: "<operation> error XXXXXXXX (<system text>)".
#pragma once

#include "win32/types.h"

// Reports GetLastError(); nothing when it is 0.
void report_last_error(const char* operation);
// Reports an HRESULT; nothing when it is 0.
void report_hresult_error(const char* operation, HRESULT code);
// Reports an HRESULT always (its callers pass failures only).
void report_system_error(HRESULT code, const char* operation);
