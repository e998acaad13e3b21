// The entry points of "ImageHlp.dll" (libzelk_imagehlp.so): the old interface, with 32-bit
// bases and narrow names, over the same handler as DbgHelp (its own sessions and options).
#include <type_traits>

#include "dbghelp/dbghelp.h"
#include "dbghelp/handler.h"
#include "dbghelp/session.h"
#include "win32/errors.h"
#include "win32/modules.h"

ZELK_FILE_VERSION(6, 12, 2, 633);

#define IMAGEHLP_API extern "C" __attribute__((visibility("default")))

// Their names are DbgHelp's, so dbghelp.h gives only their pointer types.
IMAGEHLP_API DWORD SymLoadModule(HANDLE process, HANDLE file, LPCSTR image, LPCSTR module, DWORD base, DWORD size);
IMAGEHLP_API BOOL SymEnumerateSymbols(HANDLE process, ULONG base, PSYM_ENUMSYMBOLS_CALLBACK callback,
                                      PVOID context);
IMAGEHLP_API BOOL SymGetModuleInfo(HANDLE process, DWORD address, PVOID module_info);
IMAGEHLP_API BOOL SymUnloadModule(HANDLE process, DWORD base);

static_assert(std::is_same_v<decltype(&SymLoadModule), PFN_SymLoadModule>);
static_assert(std::is_same_v<decltype(&SymEnumerateSymbols), PFN_SymEnumerateSymbols>);
static_assert(std::is_same_v<decltype(&SymGetModuleInfo), PFN_SymGetModuleInfo>);
static_assert(std::is_same_v<decltype(&SymUnloadModule), PFN_SymUnloadModule>);

using namespace zelk::dbghelp;

DWORD SymSetOptions(DWORD options) { return set_options(options); }
BOOL SymInitialize(HANDLE process, LPCSTR search_path, BOOL invade) {
  return initialize(process, search_path, invade);
}
BOOL SymCleanup(HANDLE process) { return cleanup(process); }

DWORD SymLoadModule(HANDLE process, HANDLE, LPCSTR image, LPCSTR, DWORD base, DWORD size) {
  DWORD64 loaded = load_module64(process, image, base, size);
  if (loaded > 0xFFFFFFFFu) {
    // A base beyond 32 bits cannot be told to this caller.
    unload_module64(process, loaded);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return static_cast<DWORD>(loaded);
}

BOOL SymEnumerateSymbols(HANDLE process, ULONG base, PSYM_ENUMSYMBOLS_CALLBACK callback, PVOID context) {
  return enumerate_symbols_legacy(process, base, callback, context);
}

// Its record is not provided: nothing calls it.
BOOL SymGetModuleInfo(HANDLE, DWORD, PVOID) {
  SetLastError(error_call_not_implemented);
  return FALSE;
}

BOOL SymUnloadModule(HANDLE process, DWORD base) { return unload_module64(process, base); }
