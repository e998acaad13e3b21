// Warning boxes for failed Win32 and COM calls: "<operation> error XXXXXXXX (<system text>)",
// and the one for a damaged PDB that was imported in part.
#pragma once

#include "win32/types.h"

// Reports GetLastError(); nothing when it is 0.
void report_last_error(const char* operation);
// Reports an HRESULT; nothing when it is 0.
void report_hresult_error(const char* operation, HRESULT code);
// Reports an HRESULT always (its callers pass failures only).
void report_system_error(HRESULT code, const char* operation);
// After an import from a damaged PDB: the engine's account of what it left out ("<pdb>:
// damaged, left out: ..."), lost saying whether anything was (a header's count read against
// its stream loses nothing); nothing when it is null or empty, as for an intact PDB.
void report_left_out(const char* account, bool lost);
// The engine's word that the executable's section table differs from the PDB's sound copy
// (the executable's places the symbols): a warning, no damage of the PDB's.
void report_section_difference(const char* text);
// The warning after an import of what the executable lacked (the text names what and how many).
void report_not_made(const char* text);
