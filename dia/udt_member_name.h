// The names of a UDT's members once its bases are flattened: "Base::member", and the table
// pointer "___VTable" when the engine gives it no name.
#pragma once

#include <string>

#include "dia/dia_symbol.h"

namespace DIA {

// prefix "::" display name for a named child; "___VTable" (never prefixed) for an unnamed
// table pointer; "" for any other unnamed child. A null or empty prefix is none.
std::string udt_member_name(const char* prefix, const DiaSymbol& child, bool vtable);
// The prefix of a base's members: the caller's prefix, then "::" and the base's name when it has one.
std::string udt_base_prefix(const char* prefix, const DiaSymbol& base_type);

} // namespace DIA
