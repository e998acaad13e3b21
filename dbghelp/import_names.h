// Names the named-type import gives: qualified type names and the names of flattened members.
#pragma once

#include <string>

#include "dbghelp/typeinfo_record.h"

namespace ImageHlp {

// scope "::" display name; a display name that already begins with scope "::" (DbgHelp
// reports nested types under their full name) is taken as it is, and so is "__unnamed$n". A
// record without a name leaves scope "::" alone.
std::string qualified_type_name(const char* scope, const typeinfoex_t& record);
// prefix "::" display name for a named child; "___VTable" (never prefixed) for an unnamed
// table pointer; "" for any other unnamed child. A null or empty prefix is none.
std::string udt_member_name(const char* prefix, const typeinfoex_t& child, bool vtable);
// The prefix of a base's members: the caller's prefix, then "::" and the base's name when it has one.
std::string udt_base_prefix(const char* prefix, const typeinfoex_t& base_type);

} // namespace ImageHlp
