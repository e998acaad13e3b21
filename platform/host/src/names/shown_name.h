// A name as the text dump shows it: a decorated name is followed by what it denotes.
#pragma once

#include <string>

#include "zelk/host_names.h"

namespace zelk {

// The long demangled form of a decorated name; empty for a name that is not decorated.
inline std::string demangled(const std::string& name) {
  if (name.empty() || name[0] != '?') return {};
  char buf[1024];
  if (host_demangle_name(buf, sizeof buf, name.c_str(), 0) <= 0) return {};
  return buf == name ? std::string() : std::string(buf);
}

// A name for the text dump: a decorated one is followed by what it denotes.
inline std::string shown_name(const std::string& name) {
  std::string d = demangled(name);
  return d.empty() ? name : name + "  {" + d + "}";
}

}  // namespace zelk
