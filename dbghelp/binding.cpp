// Binding DbgHelp by name at the start of every DbgHelp load (or the old ImageHlp interface
// when DbgHelp is missing or too old), the version banner, and the old enumeration callback.
#include "dbghelp/binding.h"

#include <ostream>

#include "dbwrite/address_name.h"
#include "dbwrite/loader_counters.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/message_stream.h"
#include "win32/modules.h"
#include "zelk/host_api.h"

namespace ImageHlp {

// A null handle means that the library is not held. load_entries sets it back to null when binding
// fails, and UnloadDbgHelp frees only handles that are not null.
HMODULE dbghelp_module = nullptr;
HMODULE imagehlp_module = nullptr;
uint8_t legacy_api = 0;
int32_t address_delta = 0;

// Each of these is filled through its row in dbghelp_entries. A pointer added here without a row
// there would stay null.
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
PFN_SymGetSourceFileChecksum pSymGetSourceFileChecksum = nullptr;
PFN_zelk_dbghelp_left_out pLeftOut = nullptr;
PFN_SymGetOptions pSymGetOptions = nullptr;
PFN_SymGetModuleInfo64 pSymGetModuleInfo64 = nullptr;
PFN_zelk_dbghelp_last_load_report pLastLoadReport = nullptr;

// The old interface has its own slots even for names that both libraries export, such as
// SymInitialize, so clearing or resolving one table leaves the other alone.
PFN_SymLoadModule pLegacySymLoadModule = nullptr;
PFN_SymEnumerateSymbols pLegacySymEnumerateSymbols = nullptr;
PFN_SymGetModuleInfo pLegacySymGetModuleInfo = nullptr;
PFN_SymInitialize pLegacySymInitialize = nullptr;
PFN_SymSetOptions pLegacySymSetOptions = nullptr;
PFN_SymUnloadModule pLegacySymUnloadModule = nullptr;
PFN_SymCleanup pLegacySymCleanup = nullptr;

namespace {

// One entry point: its name and the pointer it is resolved into.
struct entry_t {
  const char* name;
  // Kept as void* so that one table can hold pointers of different function types. Access goes
  // through FARPROC, which relies on all function pointers having the same size and
  // representation.
  void* slot;  // the address of a PFN_ pointer
  bool required;

  template <typename P>
  entry_t(const char* name, P* slot, bool required) : name(name), slot(slot), required(required) {}

  void resolve(HMODULE module) const {
    FARPROC proc = GetProcAddress(module, name);
    *static_cast<FARPROC*>(slot) = proc;
  }
  void clear() const { *static_cast<FARPROC*>(slot) = nullptr; }
  bool bound() const { return *static_cast<FARPROC*>(slot) != nullptr; }
};

// In the order they are resolved.
const entry_t dbghelp_entries[] = {
    {"SymSetOptions", &pSymSetOptions, true},
    {"SymInitialize", &pSymInitialize, true},
    {"SymLoadModule64", &pSymLoadModule64, true},
    {"SymEnumSymbols", &pSymEnumSymbols, true},
    {"SymEnumTypes", &pSymEnumTypes, true},
    {"SymUnloadModule64", &pSymUnloadModule64, true},
    {"SymCleanup", &pSymCleanup, true},
    {"SymGetTypeInfo", &pSymGetTypeInfo, false},
    {"SymGetTypeInfoEx", &pSymGetTypeInfoEx, false},
    {"SymEnumLines", &pSymEnumLines, false},
    {"SymSetContext", &pSymSetContext, false},
    {"SymFunctionTableAccess64", &pSymFunctionTableAccess64, false},
    {"SymFromName", &pSymFromName, false},
    {"SymEnumSymbolsForAddr", &pSymEnumSymbolsForAddr, false},
    {"SymGetScope", &pSymGetScope, false},
    {"SymGetSourceFileChecksum", &pSymGetSourceFileChecksum, false},
    {"zelk_dbghelp_left_out", &pLeftOut, false},
    {"SymGetOptions", &pSymGetOptions, false},
    {"SymGetModuleInfo64", &pSymGetModuleInfo64, false},
    {"zelk_dbghelp_last_load_report", &pLastLoadReport, false},
};

const entry_t legacy_entries[] = {
    {"SymLoadModule", &pLegacySymLoadModule, true},
    {"SymEnumerateSymbols", &pLegacySymEnumerateSymbols, true},
    {"SymGetModuleInfo", &pLegacySymGetModuleInfo, true},
    {"SymInitialize", &pLegacySymInitialize, true},
    {"SymSetOptions", &pLegacySymSetOptions, true},
    {"SymUnloadModule", &pLegacySymUnloadModule, true},
    {"SymCleanup", &pLegacySymCleanup, true},
};

// N is deduced from the array, so a row added to a table is covered without a count to maintain.
template <std::size_t N>
void clear_entries(const entry_t (&entries)[N]) {
  for (const entry_t& entry : entries) entry.clear();
}

// Resolves every entry; true when the required ones are all there. Missing entries stay null,
// so a pointer never outlives the library it came from.
template <std::size_t N>
bool resolve_entries(HMODULE module, const entry_t (&entries)[N]) {
  for (const entry_t& entry : entries) entry.resolve(module);
  // Checked only after the whole table has been resolved. On false the entries that were found are
  // still set, and load_entries clears them.
  for (const entry_t& entry : entries)
    if (entry.required && !entry.bound()) return false;
  return true;
}

// Loads the library into module with every entry resolved; true when the required ones are
// all there. On failure neither the library nor any of its entries stays.
template <std::size_t N>
bool load_entries(const char* library, HMODULE& module, const entry_t (&entries)[N]) {
  // Cleared before the load, so that a library that cannot be loaded leaves null pointers and not
  // those of an earlier binding. The handle is overwritten without being freed, so a library
  // already held must be unloaded first.
  clear_entries(entries);
  module = LoadLibraryA(library);
  if (!module) return false;
  if (resolve_entries(module, entries)) return true;
  // The entries found so far point into this library, so they are cleared before control returns
  // to a caller that might use them.
  FreeLibrary(module);
  module = nullptr;
  clear_entries(entries);
  return false;
}

} // namespace

bool LoadDbgHelp() {
  // load_entries touches only the table it is given, so the old interface's pointers have to be
  // cleared here in case DbgHelp binds.
  clear_entries(legacy_entries);
  if (load_entries("DbgHelp.dll", dbghelp_module, dbghelp_entries)) {
    legacy_api = 0;
    return true;
  }
  // Reached also when DbgHelp.dll loads but lacks a required entry: without SymEnumTypes, for
  // example, it is freed again and ImageHlp.dll is tried.
  return LoadLegacyApi();
}

bool LoadLegacyApi() {
  if (!load_entries("ImageHlp.dll", imagehlp_module, legacy_entries)) return false;
  legacy_api = 1;
  return true;
}

// Either handle may be null, so each is tested on its own, and a second call does nothing more.
// legacy_api keeps its last value, so it does not tell whether anything is still bound.
void UnloadDbgHelp() {
  if (dbghelp_module) {
    FreeLibrary(dbghelp_module);
    dbghelp_module = nullptr;
  }
  if (imagehlp_module) {
    FreeLibrary(imagehlp_module);
    imagehlp_module = nullptr;
  }
  clear_entries(dbghelp_entries);
  clear_entries(legacy_entries);
}

void ShowDbgHelpVersion() {
  VS_FIXEDFILEINFO version{};
  get_module_version(dbghelp_module, &version);
  // std::dec undoes a hex setting left on the shared stream. Each 32-bit half packs two numbers,
  // the high 16 bits first: 0x00030007 prints as 3.7.
  message_stream << std::dec << "[PDB] " << "DbgHelp.dll" << " version " << (version.dwFileVersionMS >> 16) << "."
                 << (version.dwFileVersionMS & 0xFFFF) << "." << (version.dwFileVersionLS >> 16) << "."
                 << (version.dwFileVersionLS & 0xFFFF) << " is loaded";
  // Looked up here and not through the table, as only this banner uses it. When the export is
  // missing or returns null, the part in parentheses is left out.
  const auto api_version =
      reinterpret_cast<PFN_ImagehlpApiVersion>(GetProcAddress(dbghelp_module, "ImagehlpApiVersion"));
  if (api_version) {
    if (const API_VERSION* api = api_version())
      message_stream << " (ImageHlp API " << api->MajorVersion << "." << api->MinorVersion << "." << api->Revision
                     << ")";
  }
  message_stream << std::endl;
}

// TRUE asks for the next symbol, so a symbol that is skipped does not end the enumeration.
BOOL LegacyEnumCallback(LPCSTR name, ULONG address, ULONG, PVOID) {
  // The sum wraps at 32 bits, which is how a negative correction works. With the database at
  // 0x00400000 and the module at 0x10000000 the delta is 0xF0400000 unsigned, and address
  // 0x10001000 becomes 0x00401000.
  const address_t ea = static_cast<uint32_t>(address_delta) + address;
  if (!host_address_in_program(ea) || !name || !*name) return TRUE;
  // Only names that were set are counted, but a failure here does not stop the function from being
  // created below.
  if (set_address_name(ea, name)) ++named_count;
  const uint8_t segment = host_segment_type_at(ea);
  const item_flags_t flags = host_get_flags(ea);
  // A function that already starts here is left as it is and not counted again.
  if (is_function_start(flags)) return TRUE;
  // Functions only in code and ordinary segments, never among external definitions.
  if (segment != 0 && segment != 2) return TRUE;
  // The copy serves only the test below. A name too long for it is cut there, while
  // set_address_name was given the whole name.
  char copy[512];
  host_strncpy(copy, name, sizeof copy);
  // A name of kind 1 stays on the address, but no function is made for it.
  if (host_name_kind(copy) == 1) return TRUE;
  if (host_add_function(ea, NO_ADDRESS) != 0) ++function_count;
  return TRUE;
}

} // namespace ImageHlp
