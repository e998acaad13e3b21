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

} // namespace ImageHlp
