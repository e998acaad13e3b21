// What a loader of either back-end returns to the run entry. A pass that ends a DIA load
// early throws one of these as a plain int, and the load's frame returns it. The run entry
// looks only at the sign: a negative result of DIA falls back to DbgHelp, 0, 1 and 2 do not.
#pragma once

#include <cstdint>

namespace load_result {

constexpr int32_t done = 0;
// The user cancelled a pass or declined the PDB's machine, a pass stopped, or a step failed
// that reported its own failure (the old interface's symbol enumeration, the DbgHelp types
// view's allocation). DbgHelp also ends so when the wait for auto-analysis is interrupted.
constexpr int32_t ended_early = 1;
// The automatic-mode question not answered yes; for DIA also the wait for auto-analysis
// interrupted.
constexpr int32_t declined = 2;
constexpr int32_t exception_caught = -1;
constexpr int32_t no_table_enumeration = -2;
constexpr int32_t no_session = -3;
constexpr int32_t pdb_not_loaded = -4;
constexpr int32_t dialog_cancelled = -5;
// The DIA data source cannot be created, or neither DbgHelp nor ImageHlp can be bound.
constexpr int32_t no_debug_engine = -6;
// COM or the symbol handler cannot be initialised.
constexpr int32_t not_initialised = -7;
// A foreign import needs the newer DbgHelp interface.
constexpr int32_t needs_newer_dbghelp = -8;

} // namespace load_result
