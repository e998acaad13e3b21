// Filling SYMBOL_INFO records: the buffer handed to each callback, names in the ANSI code page,
// and the sizes of types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dbghelp/dbghelp.h"
#include "model/pdb_model.h"

namespace zelk::dbghelp {

// One SYMBOL_INFO with room for a long name after it; cleared for every callback, so a callback
// may write into what it gets.
class SymbolBuffer {
 public:
  static constexpr ULONG name_room = 2048;
  SYMBOL_INFO* reset();
  SYMBOL_INFO* get() { return reinterpret_cast<SYMBOL_INFO*>(bytes_); }
  ULONG size() const { return sizeof bytes_; }

 private:
  alignas(8) unsigned char bytes_[sizeof(SYMBOL_INFO) + name_room];
};

// A UTF-8 name of the PDB in the ANSI code page.
std::string narrow_name(std::string_view utf8);

// The name a public symbol shows under SYMOPT_UNDNAME: its decorated name undecorated to the
// qualified name alone ("?twice@util@@YAHH@Z" -> "util::twice"); names that are not
// decorated, or that do not undecorate, stay as they are.
std::string public_display_name(const std::string& decorated);

// Writes the name (ANSI) into the record, cut to its MaxNameLen; NameLen is the full length.
void set_symbol_name(SYMBOL_INFO& info, std::string_view utf8);

// The type without its const/volatile/unaligned records: DbgHelp reports no modifiers.
uint32_t strip_modifiers(pdb::PdbModel& model, uint32_t type_id);

// The length of a type, 0 when it has none.
uint64_t type_size(pdb::PdbModel& model, uint32_t type_id);

}  // namespace zelk::dbghelp
