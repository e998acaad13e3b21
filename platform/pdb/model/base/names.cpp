// Names as the model reports them. Compilers name anonymous types in several ways; all of
// them are reported as "__unnamed", which the plug-in makes unique with the symbol's id.
#include <string_view>

#include "model/base/names.h"

namespace zelk::pdb {
namespace {

bool is_anonymous(std::string_view last) {
  return last == "<unnamed-tag>" || last == "<anonymous-tag>" || last == "__unnamed" ||
         last.starts_with("<unnamed-type-") || last.starts_with("<unnamed-enum-") ||
         last.starts_with("<unnamed-") || last.starts_with("<anonymous-");
}

// The position of the last "::" outside template arguments and parentheses.
size_t last_separator(std::string_view name) {
  int depth = 0;
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<' || c == '(' || c == '[') {
      // "<unnamed-tag>" style names are words, not template arguments
      if (c == '<' && depth == 0 && i + 1 < name.size() && (name[i + 1] == 'u' || name[i + 1] == 'a') &&
          (i == 0 || name[i - 1] == ':')) {
        size_t close = name.find('>', i);
        if (close != std::string_view::npos) {
          i = close;
          continue;
        }
      }
      ++depth;
    } else if (c == '>' || c == ')' || c == ']') {
      if (depth > 0) --depth;
    } else if (c == ':' && depth == 0 && i + 1 < name.size() && name[i + 1] == ':') {
      found = i;
      ++i;
    }
  }
  return found;
}

}  // namespace

std::string_view unqualified_name(std::string_view name) {
  size_t sep = last_separator(name);
  return sep == std::string_view::npos ? name : name.substr(sep + 2);
}

std::string_view qualifier_of(std::string_view name) {
  size_t sep = last_separator(name);
  return sep == std::string_view::npos ? std::string_view() : name.substr(0, sep);
}

std::string_view normalized_type_name(std::string_view name) {
  if (is_anonymous(unqualified_name(name))) return "__unnamed";
  return name;
}

}  // namespace zelk::pdb
