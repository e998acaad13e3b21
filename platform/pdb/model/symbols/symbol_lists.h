// The symbols of the global scope's table and the address indexes over them, filled by the
// module streams and the symbol record stream in turn.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace zelk::pdb {

struct AddressEntry {
  uint32_t rva = 0;
  uint32_t length = 0;
  uint32_t id = 0;
};

struct SymbolLists {
  std::vector<uint32_t> table;
  std::vector<uint32_t> global_functions, global_thunks, global_data, global_publics, global_typedefs, global_udts,
      global_enums;
  std::vector<AddressEntry> function_index, thunk_index, data_index, public_index;
  // The static data of the modules by place and name: the symbol record stream's copy of one
  // is not listed again.
  std::set<std::tuple<uint16_t, uint32_t, std::string>> module_data;
};

}  // namespace zelk::pdb
