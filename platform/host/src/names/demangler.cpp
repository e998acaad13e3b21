// The demangler: Microsoft-decorated names through LLVM's demangler.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <llvm/Demangle/Demangle.h>

#include "zelk/host_format.h"
#include "zelk/host_names.h"

namespace {

// What the host shows for a compiler-made string literal (??_C@...).
constexpr std::string_view kStringLiteral = "`string'";

// Bit 0 of the demangler options: the short form (no calling conventions, access
// specifiers, return or variable types).
constexpr uint32_t kShortForm = 1;

}  // namespace

extern "C" {

ZELK_HOST_API int host_demangle_name(char* out, size_t size, const char* name, uint32_t options) {
  if (!out || size == 0 || !name) return 0;
  out[0] = '\0';
  std::string_view mangled(name);
  if (mangled.empty() || mangled[0] != '?') return 0;
  if (mangled.starts_with("??_C@")) {
    host_strncpy(out, kStringLiteral.data(), size);
    return static_cast<int>(kStringLiteral.size());
  }
  int flags = llvm::MSDF_None;
  if (options & kShortForm)
    flags = llvm::MSDF_NoAccessSpecifier | llvm::MSDF_NoCallingConvention |
            llvm::MSDF_NoReturnType | llvm::MSDF_NoMemberType | llvm::MSDF_NoVariableType;
  int status = 0;
  size_t n_read = 0;
  // LLVM allocates the result with malloc when given no buffer.
  char* text = llvm::microsoftDemangle(name, &n_read, nullptr, nullptr, &status,
                                       static_cast<llvm::MSDemangleFlags>(flags));
  if (!text || status != llvm::demangle_success) {
    std::free(text);
    return 0;
  }
  size_t len = std::strlen(text);
  host_strncpy(out, text, size);
  std::free(text);
  return static_cast<int>(len == 0 ? 0 : len);
}

}  // extern "C"
