// What the enumerations report, gathered before any callback runs: a callback may re-enter the
// handler (set the context, enumerate a scope, query types) and may throw; neither can disturb
// a list that is already complete, and no exception passes through the PDB reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbghelp/dbghelp.h"
#include "dbghelp/session.h"

namespace zelk::dbghelp {

struct Listed {
  ULONG index = 0;
  ULONG type_index = 0;
  ULONG tag = 0;
  ULONG size = 0;
  ULONG flags = 0;
  ULONG reg = 0;
  ULONG scope = 0;
  ULONG parent = 0;  // the symbol's lexical parent (scope listings only)
  ULONG64 address = 0;
  std::string name;  // UTF-8
};

// Module-wide: procedures, thunks, labels and static data of each compiland in stream order
// (compilands in DBI order), then data only the globals stream has, then publics (under the
// options PUBLICS_ONLY / NO_PUBLICS). Symbols without an address and TLS data are left out.
std::vector<Listed> module_symbols(const Module& module);

// The data of a scope and of the scopes enclosing it up to the function, outermost first and
// in stream order within each: parameters and locals with their locations.
std::vector<Listed> scope_symbols(const Module& module, uint32_t scope);

// UDT and enum definitions by ascending type index, then the global typedefs.
std::vector<Listed> type_symbols(const Module& module);

// Names against a mask ("*" and "?" wildcards, case ignored; a "module!" prefix is ignored).
bool mask_matches(const char* mask, const std::string& name);

// Calls the callback once per entry, each with a cleared record. FALSE with last error 0 when a
// callback stops the enumeration, TRUE otherwise.
BOOL report_symbols(const std::vector<Listed>& list, ULONG64 base, const char* mask,
                    PSYM_ENUMERATESYMBOLS_CALLBACK callback, PVOID context);

}  // namespace zelk::dbghelp
