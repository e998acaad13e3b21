// DIA::static_symbol_list_t, the static symbols the static-symbols pass applies: what
// ApplySymbol reads of each, kept from the table scan until the pass without the whole record.
#pragma once

#include <cstdint>
#include <vector>

#include "dia/address_tag_index.h"
#include "dia/bstr_holder.h"
#include "dia/com_holders.h"
#include "dia/dia_symbol.h"

namespace DIA {

struct static_symbol_t {
  DiaSymbol::property_set_t presence_bits;  // of the properties kept below
  DWORD symIndexId = 0;
  DWORD symTag = 0;
  DWORD relativeVirtualAddress = 0;
  // The place plus one of the same function among the frames pass's (frame_functions_t),
  // 0 while it has none: the key that finds this record finds that one.
  uint32_t function_place = 0;
  bstr_holder_t name;
  com_ptr_holder_t<IDiaSymbol> type;

  // record emptied, then given what this holds as a kept record would (location static);
  // the name moves over, the type is shared.
  void fill(DiaSymbol& record);
};

// Unique by (relativeVirtualAddress, symTag) like symbols_t, which it follows: records that
// symbols_t::keeps ignores are ignored, a record of a stored address and tag replaces it in
// its place (the last one wins), the order is that of the first stores.
class static_symbol_list_t {
public:
  // Stores what the pass reads of record when symbols_t keeps it, taking its name over; the
  // stored record, or null when it is ignored.
  static_symbol_t* take(DiaSymbol& record);
  // Room for that many records at once (a table's count), in the list and its index.
  void reserve(std::size_t records);
  // No more takes: the index goes, the records stay.
  void close_index();
  bool empty() const { return symbols_.empty(); }
  std::size_t size() const { return symbols_.size(); }
  void clear();
  std::vector<static_symbol_t>::iterator begin() { return symbols_.begin(); }
  std::vector<static_symbol_t>::iterator end() { return symbols_.end(); }

private:
  std::vector<static_symbol_t> symbols_;
  address_tag_index_t index_;
};

} // namespace DIA
