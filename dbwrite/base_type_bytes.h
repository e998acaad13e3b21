// The host type bytes of a PDB base type (its BaseType code and byte length), the same
// whichever reader found the type. The DIA road ORs the type's const and volatile bits into
// the atom; the DbgHelp road writes none and passes 0.
#pragma once

#include <cstdint>

#include "dbwrite/type_string.h"

// Appends the atom (or the by-name reference of an OLE type, made sure of first; a reference
// carries no modifiers). false, appending nothing, for a base type the host has no form of.
bool append_base_type(type_string_base_t& out, uint32_t base_type, uint64_t length, uint8_t modifiers);
