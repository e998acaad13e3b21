// The DIA road's prototype of a function, for comparison with the DbgHelp road. The DIA and
// DbgHelp declarations cannot meet in one file, so this side keeps to its own.
#pragma once

#include <string>

namespace dbghelp_build_test {

// Opens the PDB into the session a DIA load would hold; false on failure.
bool open_dia_session(const std::string& pdb_path);
void close_dia_session();
// "<bytes> | <field names>" of DIA::BuildType for the function's type with its scope data
// (without the data symbol named dropped, when given); "<no symbol>", "<nothing>" or
// "<not convertible>" otherwise.
std::string dia_prototype(const std::u16string& function, const std::u16string& dropped = u"");

} // namespace dbghelp_build_test
