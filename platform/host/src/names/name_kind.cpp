// host_name_kind: whether a symbol name, as the compiler decorated it, denotes code or data.
#include <cctype>
#include <cstring>

#include "zelk/host_names.h"

namespace {
constexpr int kCode = 0, kData = 1, kUnknown = 2;
}

extern "C" int host_name_kind(const char* name) {
  if (!name || !*name) return kUnknown;
  if (name[0] == '?') {
    // String literals and the other compiler-made data ("??_C@", "??_7" tables, ...).
    if (std::strncmp(name, "??_C@", 5) == 0) return kData;
    const char* end = std::strstr(name, "@@");
    if (!end) return kUnknown;
    // After the qualified name: a digit encodes a variable or table, a letter a function.
    const unsigned char code = static_cast<unsigned char>(end[2]);
    if (std::isdigit(code)) return kData;
    if (std::isupper(code)) return kCode;
    return kUnknown;
  }
  // C names: "_f@8" and "@f@8" carry the size of their arguments, so they are functions.
  const char* at = std::strrchr(name + 1, '@');
  if ((name[0] == '_' || name[0] == '@') && at && at[1]) {
    for (const char* p = at + 1; *p; ++p)
      if (!std::isdigit(static_cast<unsigned char>(*p))) return kUnknown;
    return kCode;
  }
  return kUnknown;
}
