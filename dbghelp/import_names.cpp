#include "dbghelp/import_names.h"

namespace ImageHlp {

namespace {
bool non_empty(const char* text) { return text != nullptr && *text != '\0'; }
} // namespace

std::string qualified_type_name(const char* scope, const typeinfoex_t& record) {
  std::string name = non_empty(scope) ? std::string(scope) + "::" : std::string();
  if (!record.has_name()) return name;
  const std::string own = record.display_name();
  if (!name.empty() && own.compare(0, name.size(), name) == 0) return own;
  // "__unnamed$n" names one type already; with a scope it would be a second host type beside
  // the one a reference to it (a member's type) makes under its own name.
  if (own.compare(0, 10, "__unnamed$") == 0) return own;
  return name + own;
}

std::string udt_member_name(const char* prefix, const typeinfoex_t& child, bool vtable) {
  if (!child.has_name()) return vtable ? "___VTable" : "";
  return non_empty(prefix) ? std::string(prefix) + "::" + child.display_name() : child.display_name();
}

std::string udt_base_prefix(const char* prefix, const typeinfoex_t& base_type) {
  std::string out = non_empty(prefix) ? prefix : "";
  if (base_type.has_name()) {
    if (!out.empty()) out += "::";
    out += base_type.display_name();
  }
  return out;
}

} // namespace ImageHlp
