// What a type import left in the database, as sorted text lines, so that two roads over the
// same PDB can be compared: structures with their members and comments, enumerations with
// their constants and comments, and the names in the local type library.
#pragma once

#include <string>
#include <vector>

namespace dbghelp_import_test {

std::vector<std::string> database_summary();
// The fixture's executable as a new database; its image base, 0 on failure.
uint32_t load_fixture_database(const std::string& fixture);

} // namespace dbghelp_import_test
