// The symbol handler behind both libraries' entry points: each function here is one entry point
// with its arguments checked and its last error set. The exported functions only forward.
//
// Nothing here is noexcept: an exception a callback throws leaves through the entry point to
// its caller, and every piece of state is held by RAII on the way.
#pragma once

#include "dbghelp/dbghelp.h"

namespace zelk::dbghelp {

BOOL initialize(HANDLE process, LPCSTR search_path, BOOL invade);
BOOL cleanup(HANDLE process);
DWORD64 load_module64(HANDLE process, LPCSTR image, DWORD64 base, DWORD size);
BOOL unload_module64(HANDLE process, DWORD64 base);
BOOL module_info64(HANDLE process, DWORD64 address, PIMAGEHLP_MODULE64 info);
BOOL enum_symbols(HANDLE process, ULONG64 base, LPCSTR mask, PSYM_ENUMERATESYMBOLS_CALLBACK callback,
                  PVOID context);
BOOL enum_types(HANDLE process, ULONG64 base, PSYM_ENUMERATESYMBOLS_CALLBACK callback, PVOID context);
BOOL get_type_info(HANDLE process, DWORD64 base, ULONG type_id, IMAGEHLP_SYMBOL_TYPE_INFO request, PVOID info);
BOOL get_type_info_ex(HANDLE process, DWORD64 base, PIMAGEHLP_GET_TYPE_INFO_PARAMS params);
BOOL enum_lines(HANDLE process, ULONG64 base, LPCSTR obj, LPCSTR file, PSYM_ENUMLINES_CALLBACK callback,
                PVOID context);
BOOL set_context(HANDLE process, PIMAGEHLP_STACK_FRAME frame);
BOOL get_scope(HANDLE process, ULONG64 base, DWORD index, PSYMBOL_INFO symbol);
BOOL source_file_checksum(HANDLE process, ULONG64 base, LPCSTR file, DWORD* type, BYTE* checksum, DWORD size,
                          DWORD* written);
BOOL from_addr(HANDLE process, DWORD64 address, DWORD64* displacement, PSYMBOL_INFO symbol);
BOOL from_name(HANDLE process, LPCSTR name, PSYMBOL_INFO symbol);
BOOL line_from_addr(HANDLE process, DWORD64 address, DWORD* displacement, PIMAGEHLP_LINE64 line);
// The old interface's enumeration: narrow name, 32-bit address and size per global symbol.
BOOL enumerate_symbols_legacy(HANDLE process, ULONG base, PSYM_ENUMSYMBOLS_CALLBACK callback, PVOID context);

}  // namespace zelk::dbghelp
