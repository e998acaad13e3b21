/*
 * Builds the names of flattened members level by level: udt_base_prefix extends the caller's
 * prefix with a base's name, and udt_member_name puts the result before the member, so prefix "A",
 * base "B" and member "x" give "A::B::x".
 */
#include "dia/udt_member_name.h"

namespace DIA {

namespace {
bool non_empty(const char* prefix) { return prefix != nullptr && *prefix != '\0'; }
} // namespace

std::string udt_member_name(const char* prefix, const DiaSymbol& child, bool vtable) {
  if (!child.has_name()) return vtable ? "___VTable" : "";
  return non_empty(prefix) ? std::string(prefix) + "::" + child.display_name() : child.display_name();
}

std::string udt_base_prefix(const char* prefix, const DiaSymbol& base_type) {
  std::string out = non_empty(prefix) ? prefix : "";
  if (base_type.has_name()) {
    if (!out.empty()) out += "::";
    out += base_type.display_name();
  }
  return out;
}

} // namespace DIA
