// The binding of DbgHelp (or, failing it, of the old ImageHlp interface): the libraries, the
// entry points every DbgHelp call of this back-end goes through, the pseudo process handle
// and the address correction between DbgHelp's module base and the database.
#pragma once

#include <cstdint>

#include "dbghelp/dbghelp.h"
#include "win32/windows.h"

namespace ImageHlp {

// The process handle of every symbol-handler call; no process is opened.
inline HANDLE const fake_process_handle = reinterpret_cast<HANDLE>(uintptr_t(0xDEADBEEF));

extern HMODULE dbghelp_module;
extern HMODULE imagehlp_module;
// 1 when only the old interface is bound, 0 when DbgHelp is; kept when no binding succeeds.
extern uint8_t legacy_api;
// Image base of the database minus the low 32 bits of the base DbgHelp loaded the module at.
extern int32_t address_delta;

// DbgHelp entry points (null when not resolved). The first seven are required.
extern PFN_SymSetOptions pSymSetOptions;
extern PFN_SymInitialize pSymInitialize;
extern PFN_SymLoadModule64 pSymLoadModule64;
extern PFN_SymEnumSymbols pSymEnumSymbols;
extern PFN_SymEnumTypes pSymEnumTypes;
extern PFN_SymUnloadModule64 pSymUnloadModule64;
extern PFN_SymCleanup pSymCleanup;
extern PFN_SymGetTypeInfo pSymGetTypeInfo;
extern PFN_SymGetTypeInfoEx pSymGetTypeInfoEx;
extern PFN_SymEnumLines pSymEnumLines;
extern PFN_SymSetContext pSymSetContext;
extern PFN_SymFunctionTableAccess64 pSymFunctionTableAccess64;
extern PFN_SymFromName pSymFromName;
extern PFN_SymEnumSymbolsForAddr pSymEnumSymbolsForAddr;
extern PFN_SymGetScope pSymGetScope;
extern PFN_SymGetSourceFileChecksum pSymGetSourceFileChecksum;
// This system's own DbgHelp only: what a damaged PDB's load left out.
extern PFN_zelk_dbghelp_left_out pLeftOut;
extern PFN_SymGetOptions pSymGetOptions;
extern PFN_SymGetModuleInfo64 pSymGetModuleInfo64;
// Only this platform's DbgHelp has it: the places a failed module load searched.
extern PFN_zelk_dbghelp_last_load_report pLastLoadReport;

// The old interface of ImageHlp.dll, all required.
extern PFN_SymLoadModule pLegacySymLoadModule;
extern PFN_SymEnumerateSymbols pLegacySymEnumerateSymbols;
extern PFN_SymGetModuleInfo pLegacySymGetModuleInfo;
extern PFN_SymInitialize pLegacySymInitialize;
extern PFN_SymSetOptions pLegacySymSetOptions;
extern PFN_SymUnloadModule pLegacySymUnloadModule;
extern PFN_SymCleanup pLegacySymCleanup;

// Binds DbgHelp, else the old interface; true when either is bound (legacy_api tells which).
bool LoadDbgHelp();
// Binds the old interface from ImageHlp.dll; true on success.
bool LoadLegacyApi();
// Frees whichever libraries are loaded.
void UnloadDbgHelp();
// "[PDB] DbgHelp.dll version a.b.c.d is loaded[ (ImageHlp API M.m.r)]" to message_stream.
void ShowDbgHelpVersion();
// The old SymEnumerateSymbols callback: names the address and creates a function; always TRUE.
BOOL LegacyEnumCallback(LPCSTR name, ULONG address, ULONG size, PVOID context);

} // namespace ImageHlp
