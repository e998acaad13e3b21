// A scriptable DbgHelp and ImageHlp, registered under their library names, that records every
// call: what a loader asked, in which order, and what the shared state was at the time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbghelp/dbghelp.h"

namespace fake {

struct legacy_symbol_t {
  std::string name;
  uint32_t address;
};

struct scope_entry_t {
  SYMBOL_INFO info;  // Name[0] unused: the name is below
  std::string name;
  ULONG symbol_size = 0;
};

struct config_t {
  bool dbghelp = true;                 // "DbgHelp.dll" can be loaded
  std::set<std::string> dbghelp_lacks; // entry points left out of it
  bool imagehlp = true;
  std::set<std::string> imagehlp_lacks;
  const API_VERSION* api_version = nullptr;  // ImagehlpApiVersion's answer (entry point present)

  BOOL initialize = TRUE;
  DWORD initialize_error = 0;
  std::set<std::string> refused_images;  // SymLoadModule(64) answers 0 for these paths
  DWORD load_error = 2;
  DWORD64 loaded_base = 0;               // 0: the base asked for
  BOOL unload = TRUE, cleanup = TRUE;
  DWORD cleanup_error = 6;

  std::vector<legacy_symbol_t> legacy_symbols;
  BOOL legacy_enumerate = TRUE;

  // SymEnumSymbols over the module; the action runs inside it (may throw).
  BOOL enumerate_symbols = TRUE;
  std::function<void()> during_symbols;
  // SymEnumTypes; the action runs inside it (may throw).
  BOOL enumerate_types = TRUE;
  DWORD enumerate_types_error = 0;
  std::function<void()> during_types;
  // SymEnumSymbols with base 0: the scope's symbols.
  std::vector<scope_entry_t> scope;
  BOOL set_context = TRUE;
  DWORD set_context_error = ERROR_MOD_NOT_FOUND;  // with a refused context
  DWORD scope_result_for_index = 0;  // SymGetScope's Scope; 0: SymGetScope fails
  std::vector<SRCCODEINFO> lines;
  BOOL enumerate_lines = TRUE;
  // SymGetSourceFileChecksum's answers by file name: kind and bytes (none for a name not held).
  std::map<std::string, std::pair<DWORD, std::vector<BYTE>>> checksums;
};

// Back to the defaults after uninstall().
extern config_t config;
// "Name(arguments)" per call, in order.
extern std::vector<std::string> calls;

// Registers both libraries as the configuration says (call again after changing it).
void install();
// Removes them, so that the real libraries are found again.
void uninstall();

SRCCODEINFO line_record(const std::string& file, DWORD line, DWORD64 address);
scope_entry_t scope_symbol(const std::string& name, ULONG index, ULONG size, ULONG flags);

} // namespace fake
