// The entry points of "DbgHelp.dll" (libzelk_dbghelp.so).
#include <string>

#include "dbghelp/dbghelp.h"
#include "dbghelp/handler.h"
#include "dbghelp/session.h"
#include "win32/errors.h"
#include "win32/modules.h"

ZELK_FILE_VERSION(6, 12, 2, 633);

using namespace zelk::dbghelp;

DWORD SymSetOptions(DWORD options) { return set_options(options); }
DWORD SymGetOptions() { return options(); }

BOOL SymInitialize(HANDLE process, LPCSTR search_path, BOOL invade) {
  return initialize(process, search_path, invade);
}
BOOL SymCleanup(HANDLE process) { return cleanup(process); }

// The file handle and module name are not passed on; the module is loaded from image, base and
// size alone.
DWORD64 SymLoadModule64(HANDLE process, HANDLE file, LPCSTR image, LPCSTR module, DWORD64 base, DWORD size) {
  return load_module64(process, image, base, size);
}
BOOL SymUnloadModule64(HANDLE process, DWORD64 base) { return unload_module64(process, base); }
BOOL SymGetModuleInfo64(HANDLE process, DWORD64 address, PIMAGEHLP_MODULE64 info) {
  return module_info64(process, address, info);
}

// A base of 0 lists the symbols of the scope chosen by SymSetContext, so that call has to come
// first; any other base names a loaded module.
BOOL SymEnumSymbols(HANDLE process, ULONG64 base, LPCSTR mask, PSYM_ENUMERATESYMBOLS_CALLBACK callback,
                    PVOID context) {
  return enum_symbols(process, base, mask, callback, context);
}
BOOL SymEnumTypes(HANDLE process, ULONG64 base, PSYM_ENUMERATESYMBOLS_CALLBACK callback, PVOID context) {
  return enum_types(process, base, callback, context);
}
// The type behind info depends on request, so the caller must supply room for that answer. For
// TI_FINDCHILDREN the structure is also input: its Start and Count are read before any child is
// written.
BOOL SymGetTypeInfo(HANDLE process, DWORD64 base, ULONG type_id, IMAGEHLP_SYMBOL_TYPE_INFO request, PVOID info) {
  return get_type_info(process, base, type_id, request, info);
}
// The batch form of SymGetTypeInfo: many type ids and many requests in one call, one row of the
// caller's buffer for each id that is answered.
BOOL SymGetTypeInfoEx(HANDLE process, DWORD64 base, PIMAGEHLP_GET_TYPE_INFO_PARAMS params) {
  return get_type_info_ex(process, base, params);
}
BOOL SymEnumLines(HANDLE process, ULONG64 base, LPCSTR obj, LPCSTR file, PSYM_ENUMLINES_CALLBACK callback,
                  PVOID context) {
  return enum_lines(process, base, obj, file, callback, context);
}
// The third argument is ignored; the scope follows from the frame's InstructionOffset alone.
BOOL SymSetContext(HANDLE process, PIMAGEHLP_STACK_FRAME frame, PIMAGEHLP_CONTEXT) {
  return set_context(process, frame);
}
BOOL SymGetScope(HANDLE process, ULONG64 base, DWORD index, PSYMBOL_INFO symbol) {
  return get_scope(process, base, index, symbol);
}
BOOL SymGetSourceFileChecksum(HANDLE process, ULONG64 base, LPCSTR file, DWORD* type, BYTE* checksum, DWORD size,
                              DWORD* written) {
  return source_file_checksum(process, base, file, type, checksum, size, written);
}
BOOL SymFromAddr(HANDLE process, DWORD64 address, DWORD64* displacement, PSYMBOL_INFO symbol) {
  return from_addr(process, address, displacement, symbol);
}
BOOL SymFromName(HANDLE process, LPCSTR name, PSYMBOL_INFO symbol) { return from_name(process, name, symbol); }
BOOL SymGetLineFromAddr64(HANDLE process, DWORD64 address, DWORD* displacement, PIMAGEHLP_LINE64 line) {
  return line_from_addr(process, address, displacement, line);
}

// No function tables: 32-bit x86 code has none.
PVOID SymFunctionTableAccess64(HANDLE, DWORD64) {
  // The error code lets a caller tell an unsupported function from a lookup that found nothing.
  SetLastError(error_call_not_implemented);
  return nullptr;
}
// Fails before looking at its arguments, so the callback is never called.
BOOL SymEnumSymbolsForAddr(HANDLE, DWORD64, PSYM_ENUMERATESYMBOLS_CALLBACK, PVOID) {
  SetLastError(error_call_not_implemented);
  return FALSE;
}

// The version lives in static storage, so the returned pointer outlasts the call and must not be
// freed. It is not const: a caller that writes through it changes what later calls return.
LPAPI_VERSION ImagehlpApiVersion() {
  static API_VERSION version = {DBGHELP_API_MAJOR, DBGHELP_API_MINOR, DBGHELP_API_REVISION, 0};
  return &version;
}

const char* zelk_dbghelp_last_load_report() { return last_load_report().c_str(); }

const char* zelk_dbghelp_left_out(HANDLE process, DWORD64 base) {
  // Valid until the next call. Not thread_local: the library is unloaded while threads live on,
  // and a thread's storage would outlive it.
  static std::string text;
  // Cleared first, so that an unknown process or module yields an empty string instead of the
  // report of the previous call.
  text.clear();
  // The lookups below may change the last error. Saving and restoring it lets a caller ask for
  // this report between a failed call and its own GetLastError.
  const DWORD error = GetLastError();
  if (Session* session = find_session(process))
    if (ModulePtr module = find_module(*session, base)) text = module->model->left_out_report();
  SetLastError(error);
  return text.c_str();
}
