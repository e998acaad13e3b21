// Placeholder definitions until the binding, loaders and scope calls are written.
#include "dbghelp/binding.h"
#include "dbghelp/loaders.h"
#include "dbghelp/scope_symbols.h"
#include "dbghelp/passes.h"

namespace ImageHlp {
HMODULE dbghelp_module = nullptr;
HMODULE imagehlp_module = nullptr;
uint8_t legacy_api = 0;
int32_t address_delta = 0;
// These pointers start out null, and callers treat some of them as optional: a null pSymEnumLines
// makes dbghelp_road skip the lines pass, and a null pSymSetContext makes the scope calls in
// scope_symbols.cpp return at once.
PFN_SymSetOptions pSymSetOptions = nullptr;
PFN_SymInitialize pSymInitialize = nullptr;
PFN_SymLoadModule64 pSymLoadModule64 = nullptr;
PFN_SymEnumSymbols pSymEnumSymbols = nullptr;
PFN_SymEnumTypes pSymEnumTypes = nullptr;
PFN_SymUnloadModule64 pSymUnloadModule64 = nullptr;
PFN_SymCleanup pSymCleanup = nullptr;
PFN_SymGetTypeInfo pSymGetTypeInfo = nullptr;
PFN_SymGetTypeInfoEx pSymGetTypeInfoEx = nullptr;
PFN_SymEnumLines pSymEnumLines = nullptr;
PFN_SymSetContext pSymSetContext = nullptr;
PFN_SymFunctionTableAccess64 pSymFunctionTableAccess64 = nullptr;
PFN_SymFromName pSymFromName = nullptr;
PFN_SymEnumSymbolsForAddr pSymEnumSymbolsForAddr = nullptr;
PFN_SymGetScope pSymGetScope = nullptr;
PFN_SymLoadModule pLegacySymLoadModule = nullptr;
PFN_SymEnumerateSymbols pLegacySymEnumerateSymbols = nullptr;
PFN_SymGetModuleInfo pLegacySymGetModuleInfo = nullptr;
PFN_SymInitialize pLegacySymInitialize = nullptr;
PFN_SymSetOptions pLegacySymSetOptions = nullptr;
PFN_SymUnloadModule pLegacySymUnloadModule = nullptr;
PFN_SymCleanup pLegacySymCleanup = nullptr;

// With false here, a loader that binds first returns no_debug_engine before it calls through any
// pointer above.
bool LoadDbgHelp() { return false; }
bool LoadLegacyApi() { return false; }
void UnloadDbgHelp() {}
void ShowDbgHelpVersion() {}
// TRUE asks the enumeration to go on, so it runs to its end with nothing recorded; the FALSE of
// the other callbacks stops theirs at the first item.
BOOL LegacyEnumCallback(LPCSTR, ULONG, ULONG, PVOID) { return TRUE; }
int32_t LoadOwn(bool) { return -6; }
int32_t LoadForeign() { return -6; }
void ResetContext() {}
bool GetScopeSymbols(uint64_t, scope_symbols_t&) { return false; }
BOOL EnumScopeCallback(PSYMBOL_INFO, ULONG, PVOID) { return FALSE; }
// True means go on: false would make dbghelp_road return ended_early before the frames pass.
bool LoadLines() { return true; }
BOOL EnumLinesCallback(PSRCCODEINFO, PVOID) { return FALSE; }
} // namespace ImageHlp
