#include "dia/symbol_sets.h"

namespace DIA {

bool symbols_t::insert(const DiaSymbol& record) {
  if (record.symIndexId == 0) return false;
  if (record.locationType != LocIsStatic) return false;
  auto& by_key = get<0>();
  auto found = by_key.find(address_tag_key()(record));
  if (found != by_key.end()) {
    // Same address and tag: the key does not change, so the replacement cannot fail.
    by_key.replace(found, record);
    return true;
  }
  by_key.insert(record);
  return true;
}

scope_symbol_t::scope_symbol_t(const com_ptr_holder_t<IDiaSymbol>& block) : scope_record(block) {}

} // namespace DIA
