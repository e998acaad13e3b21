// What one own-PDB load holds while it runs, and the passes that work on it.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "dia/com_holders.h"
#include "dia/dia_symbol.h"
#include "dia/frame_functions.h"
#include "dia/line_table.h"
#include "dbwrite/source_stream.h"
#include "dia/static_names.h"
#include "dia/static_symbol_list.h"
#include "dia/symbol_sets.h"
#include "dia/table_records.h"
#include "dia/types_container.h"

namespace DIA {

struct own_load_t {
  com_ptr_holder_t<IDiaEnumTables> enum_tables;
  com_ptr_holder_t<IDiaTable> current_table;
  DiaSymbol scan_symbol;
  types_t collected_types;
  static_symbol_list_t static_symbols;
  frame_functions_t function_symbols;
  static_names_t static_names;
  line_table_t source_lines;
  scope_symbols_t scope_symbols;
  source_stream_t source_stream;
  std::vector<std::string> unchecked_sources;  // lost their lines: the MD5 check failed to run
  std::unordered_set<std::string> shown_sources;  // names whose text may be read (source_vouching.h)
  std::vector<std::string> withheld_sources;      // named after the scan: lines without text
};

// Reads the global scope and checks machine type and age; throws 1 when the user declines
// a PDB of another architecture.
void CheckPdbMachine(DiaSymbol& global_scope);

// The passes of the own-PDB load, in the order it runs them. Each throws 1 on cancel.
void ScanTables(own_load_t& load);
void ApplyStaticSymbols(own_load_t& load);
// The deferred names of functions and import slots, set before the host's analysis, the SP
// deltas and the frames read them (a stack probe known by its name, an import's purged bytes
// in its decorated name). They stay deferred as well: the static-names pass sets and counts
// them as it does every name. Prints nothing.
void ApplyCodeNames(const own_load_t& load);
void AttachSourceLines(own_load_t& load);
void ApplyFunctionFrames(own_load_t& load);
void ApplyStaticNames(own_load_t& load);

// Address of a relative virtual address in the database: the low half of module_base added
// in 32 bits.
uint32_t ModuleAddress(uint32_t rva);

} // namespace DIA
