// DIA::frame_functions_t, the functions the frames pass works on: what it reads of each, kept
// from the table scan until the pass ends without the whole record.
#pragma once

#include <cstdint>
#include <vector>

#include "dia/address_tag_index.h"
#include "dia/dia_symbol.h"

namespace DIA {

struct frame_function_t {
  uint32_t relativeVirtualAddress = 0;
  DWORD symTag = 0;
  bool has_type = false;
};

// Unique by (relativeVirtualAddress, symTag) like symbols_t: a record of a stored address and
// tag replaces it in its place (the last one wins), the order is that of the first stores.
class frame_functions_t {
public:
  void insert(const DiaSymbol& record);
  bool empty() const { return functions_.empty(); }
  void clear();
  std::vector<frame_function_t>::const_iterator begin() const { return functions_.begin(); }
  std::vector<frame_function_t>::const_iterator end() const { return functions_.end(); }

private:
  std::vector<frame_function_t> functions_;
  address_tag_index_t index_;
};

} // namespace DIA
