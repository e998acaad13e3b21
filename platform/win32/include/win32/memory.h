// Local memory: the plain heap. A handle is the block's address (LMEM_MOVEABLE blocks too).
#pragma once

#include "win32/types.h"

constexpr UINT LMEM_FIXED = 0x0;
constexpr UINT LMEM_MOVEABLE = 0x2;
constexpr UINT LMEM_ZEROINIT = 0x40;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

extern "C" {
// NULL with ERROR_NOT_ENOUGH_MEMORY when the heap refuses.
WIN32_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// NULL on success (also for NULL).
WIN32_API HLOCAL LocalFree(HLOCAL block);
WIN32_API LPVOID LocalLock(HLOCAL block);
WIN32_API BOOL LocalUnlock(HLOCAL block);
}
