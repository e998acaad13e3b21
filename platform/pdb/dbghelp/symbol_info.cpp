/*
 * Turns names and types of the PDB model into what a SYMBOL_INFO record carries. A record is
 * prepared by SymbolBuffer::reset, which sets the capacity that set_symbol_name later obeys, so
 * the reset has to come first. Names pass through narrow_name on their way into the record, while
 * public_display_name only shortens a decorated name and leaves the code page alone.
 */
#include "dbghelp/symbol_info.h"

#include <algorithm>
#include <cstring>

#include <cstdlib>
#include <memory>

#include <llvm/Demangle/Demangle.h>

#include "win32/text.h"

namespace zelk::dbghelp {

SYMBOL_INFO* SymbolBuffer::reset() {
  std::memset(bytes_, 0, sizeof bytes_);
  SYMBOL_INFO* info = get();
  info->SizeOfStruct = sizeof(SYMBOL_INFO);
  info->MaxNameLen = name_room + 1;  // the record's own Name[1] counts as well
  return info;
}

std::string narrow_name(std::string_view utf8) {
  // Pure ASCII reads the same in UTF-8 and in the ANSI code page, so the two conversions are
  // skipped.
  bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(utf8);
  return win32::ansi_from_utf16(win32::utf16_from_utf8(utf8));
}

std::string public_display_name(const std::string& decorated) {
  if (decorated.empty() || decorated[0] != '?') return decorated;
  auto flags = static_cast<llvm::MSDemangleFlags>(llvm::MSDF_NoAccessSpecifier | llvm::MSDF_NoCallingConvention |
                                                  llvm::MSDF_NoReturnType | llvm::MSDF_NoMemberType |
                                                  llvm::MSDF_NoVariableType);
  int status = 0;
  // The demangler allocates the text with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> text(
      llvm::microsoftDemangle(decorated.c_str(), nullptr, nullptr, nullptr, &status, flags), std::free);
  if (!text || status != llvm::demangle_success) return decorated;
  std::string name = text.get();
  // Cut the parameter list (and what follows it): the first '(' outside template arguments
  // that does not belong to "operator()".
  int depth = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (c == '(' && depth == 0) {
      // In "Fn::operator()(int)" the '(' at 12 follows "operator" and is skipped with its ')'; the
      // one at 14 cuts, leaving "Fn::operator()".
      if (i >= 8 && name.compare(i - 8, 8, "operator") == 0) {
        ++i;  // "operator()": its own parentheses
        continue;
      }
      name.resize(i);
      break;
    }
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? decorated : name;
}

void set_symbol_name(SYMBOL_INFO& info, std::string_view utf8) {
  std::string name = narrow_name(utf8);
  info.NameLen = static_cast<ULONG>(name.size());
  if (info.MaxNameLen == 0) return;
  // One place is kept for the terminator: with MaxNameLen 8 a name of 10 characters is stored as
  // its first 7, while NameLen says 10.
  size_t n = std::min<size_t>(name.size(), info.MaxNameLen - 1);
  std::memcpy(info.Name, name.data(), n);
  info.Name[n] = '\0';
}

uint32_t strip_modifiers(pdb::PdbModel& model, uint32_t type_id) {
  // Modifier records can be chained; the limit of 8 steps ends the walk even if damaged records
  // form a cycle. A type the model cannot give is returned as it stands.
  for (int depth = 0; depth < 8 && type_id; ++depth) {
    pdb::Symbol t;
    if (!model.symbol(type_id, t) || !t.answers(pdb::Prop::unmodifiedTypeId) || t.unmodified_type_id == type_id) break;
    type_id = t.unmodified_type_id;
  }
  return type_id;
}

uint64_t type_size(pdb::PdbModel& model, uint32_t type_id) {
  pdb::Symbol t;
  if (type_id == 0 || !model.symbol(type_id, t)) return 0;
  auto n = t.number(pdb::Prop::length);
  return n ? *n : 0;
}

}  // namespace zelk::dbghelp
