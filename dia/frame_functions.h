// DIA::frame_functions_t, the functions the frames pass works on: what it reads of each, kept
// from the table scan until the pass ends without the whole record.
#pragma once

#include <cstdint>
#include <vector>

#include "dia/dia_symbol.h"

namespace DIA {

struct frame_function_t {
  uint32_t relativeVirtualAddress = 0;
  DWORD symTag = 0;
  bool has_type = false;
  // The block the static-symbols pass found at the address, 0 when it did not look.
  uint32_t scope_block = 0;
};

// Unique by (relativeVirtualAddress, symTag) like symbols_t: a record of a stored address and
// tag replaces it in its place (the last one wins), the order is that of the first stores.
// The caller finds the place: the static symbol list has filed the same key just before, and
// a second index would cost as much as that one.
class frame_functions_t {
public:
  // place is the caller's note for the record's address and tag: 0 before the first store,
  // which sets it to the place plus one; a later store replaces the function there.
  void insert(const DiaSymbol& record, uint32_t& place);
  // Notes the scope block of the function at the place insert gave (a stale place is passed over).
  void set_scope_block(uint32_t place, uint32_t block_id);
  bool empty() const { return functions_.empty(); }
  void clear();
  std::vector<frame_function_t>::const_iterator begin() const { return functions_.begin(); }
  std::vector<frame_function_t>::const_iterator end() const { return functions_.end(); }

private:
  std::vector<frame_function_t> functions_;
};

} // namespace DIA
