// The passes of the DbgHelp own-PDB load, each returning true to go on, and their
// enumeration callbacks.
#pragma once

#include "dbghelp/dbghelp.h"

namespace ImageHlp {

// Named types (collect, then import in the order first met).
bool LoadTypes();
BOOL EnumTypesCallback(PSYMBOL_INFO info, ULONG symbol_size, PVOID context);  // context: types_t
// Names, data items, functions and their types.
bool LoadSymbols();
BOOL EnumSymbolsCallback(PSYMBOL_INFO info, ULONG symbol_size, PVOID context);  // context: symbol_names_t or null
// Source text, ranges and line numbers; only when SymEnumLines is bound.
bool LoadLines();
BOOL EnumLinesCallback(PSRCCODEINFO line, PVOID context);  // context: source_lines_t
// SP deltas, the wait for the auto-analysis, then function frames.
bool LoadFrames();
BOOL EnumFramesCallback(PSYMBOL_INFO info, ULONG symbol_size, PVOID context);

} // namespace ImageHlp
