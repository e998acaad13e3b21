/*
 * Qualifies the names of flattened members; prefixes chain through nested bases, so "A" and base
 * "B" give "A::B", and its member x becomes "A::B::x".
 */
#include "dbwrite/udt_member_names.h"

namespace {
bool non_empty(const char* prefix) { return prefix != nullptr && *prefix != '\0'; }
} // namespace

std::string flattened_member_name(const char* prefix, bool has_name, const std::string& name, bool vtable) {
  if (!has_name) return vtable ? "___VTable" : "";
  return non_empty(prefix) ? std::string(prefix) + "::" + name : name;
}

std::string flattened_base_prefix(const char* prefix, bool has_name, const std::string& name) {
  std::string out = non_empty(prefix) ? prefix : "";
  // Members of an unnamed base keep the caller's prefix.
  if (has_name) {
    if (!out.empty()) out += "::";
    out += name;
  }
  return out;
}
