// The qualified names the named-type import gives.
#pragma once

#include <string>

#include "dbghelp/typeinfo_record.h"

namespace ImageHlp {

// scope "::" display name; a display name that already begins with scope "::" (DbgHelp
// reports nested types under their full name) is taken as it is, and so is "__unnamed$n". A
// record without a name leaves scope "::" alone.
std::string qualified_type_name(const char* scope, const typeinfoex_t& record);

} // namespace ImageHlp
