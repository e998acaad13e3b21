// Texts of the PDB enumerations (numbering of cvconst.h and the SYMFLAG values), for
// diagnostics of both back-ends. Values outside a table print as "0x%X".
#pragma once

#include <cstdint>
#include <string>

std::string symtag_name(uint32_t tag);
std::string location_type_name(uint32_t location);
std::string data_kind_name(uint32_t kind);
// The set flags joined by "|", lowest bit first; empty when none.
std::string symflags_text(uint32_t flags);
