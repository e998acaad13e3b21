// The DIA road's import of a fixture's named types, for comparison with the DbgHelp road.
// The DIA and DbgHelp declarations cannot meet in one file, so this side keeps to its own.
#pragma once

#include <string>

namespace dbghelp_import_test {

// Opens the fixture's PDB as a DIA load would, imports its top-level UDTs, enumerations and
// typedefs through the DIA store pass into the current database, and closes the session;
// false when the PDB cannot be opened.
bool import_through_dia(const std::string& pdb_path);

} // namespace dbghelp_import_test
