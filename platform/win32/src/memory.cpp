// Local memory over malloc.
#include "win32/memory.h"

#include "win32/errors.h"

#include <cstdlib>

extern "C" {

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // A zero-byte block is still a distinct block, as on Windows.
  size_t n = bytes ? bytes : 1;
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, n) : std::malloc(n);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL block) {
  std::free(block);
  return nullptr;
}

LPVOID LocalLock(HLOCAL block) { return block; }

BOOL LocalUnlock(HLOCAL block) { return FALSE; }

} // extern "C"
