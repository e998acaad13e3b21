// The names of a UDT's members once its bases are flattened: "Base::member", and the table
// pointer "___VTable" when the engine gives it no name. Both readers' records answer
// has_name() and display_name(), so one template serves them.
#pragma once

#include <string>

// prefix "::" name for a named child; "___VTable" (never prefixed) for an unnamed table
// pointer; "" for any other unnamed child. A null or empty prefix is none.
std::string flattened_member_name(const char* prefix, bool has_name, const std::string& name, bool vtable);
// The prefix of a base's members: the caller's prefix, then "::" and the base's name when it has one.
std::string flattened_base_prefix(const char* prefix, bool has_name, const std::string& name);

template <typename Record>
std::string udt_member_name(const char* prefix, const Record& child, bool vtable) {
  const bool named = child.has_name();
  return flattened_member_name(prefix, named, named ? child.display_name() : std::string(), vtable);
}

template <typename Record>
std::string udt_base_prefix(const char* prefix, const Record& base_type) {
  const bool named = base_type.has_name();
  return flattened_base_prefix(prefix, named, named ? base_type.display_name() : std::string());
}
