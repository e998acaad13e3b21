// DIA::children_t: the children of a DIA symbol (IDiaSymbol::findChildren) with their count.
#pragma once

#include <cstdint>

#include "dia/com_holders.h"

namespace DIA {

class children_t {
public:
  // Runs find at once; callers test enum_symbols and child_count.
  children_t(const com_ptr_holder_t<IDiaSymbol>& parent, uint32_t symtag, const OLECHAR* name = nullptr,
             DWORD compare_flags = 0);
  children_t(const children_t&) = delete;
  children_t& operator=(const children_t&) = delete;

  // Starts a new enumeration; true when an enumerator is held afterwards. A failing
  // findChildren is shown and gives false; a failing get_Count is shown and leaves the
  // enumeration with child_count -1.
  bool find(const com_ptr_holder_t<IDiaSymbol>& parent, uint32_t symtag, const OLECHAR* name = nullptr,
            DWORD compare_flags = 0);
  // Releases what child holds, then fetches the next child; true only on S_OK.
  bool next(com_ptr_holder_t<IDiaSymbol>& child);

  com_ptr_holder_t<IDiaEnumSymbols> enum_symbols;
  // 0 without an enumeration, -1 when get_Count did not answer S_OK.
  int32_t child_count = 0;
};

} // namespace DIA
