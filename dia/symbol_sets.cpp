/*
 * Keeps static-location symbols unique by address and tag, and fills the pairs of a block and one
 * of its data symbols. Both insert forms pass through keeps, and the copying form ends in the
 * sharing one, where a replacement is told from an addition. A pair gets its block from the
 * constructor or set_scope, and its data symbol from load_data.
 */
#include "dia/symbol_sets.h"

namespace DIA {

const DiaSymbol::property_set_t symbols_t::record_properties = DiaSymbol::properties(
    {DiaSymbol::property_symIndexId, DiaSymbol::property_symTag, DiaSymbol::property_locationType,
     DiaSymbol::property_name, DiaSymbol::property_relativeVirtualAddress, DiaSymbol::property_type});

bool symbols_t::keeps(const DiaSymbol& record) {
  return record.symIndexId != 0 && record.locationType == LocIsStatic;
}

bool symbols_t::insert(const DiaSymbol& record) {
  // Tested before the copy is made, so a rejected record costs no allocation.
  if (!keeps(record)) return false;
  return insert(std::make_shared<const DiaSymbol>(record));
}

bool symbols_t::insert(const std::shared_ptr<const DiaSymbol>& record) {
  if (!record || !keeps(*record)) return false;
  held_symbol_t held(record);
  auto& by_key = get<0>();
  // Tag 5 at address 0x1000 gives the key 0x500001000, so records of different tags at one address
  // stay side by side. A replaced record keeps its place in the sequenced view; a new one goes to
  // its end.
  auto found = by_key.find(address_tag_key()(held));
  if (found != by_key.end()) {
    // Same address and tag: the key does not change, so the replacement cannot fail.
    by_key.replace(found, held);
    return true;
  }
  by_key.insert(held);
  return true;
}

const DiaSymbol::property_set_t scope_symbol_t::block_properties = DiaSymbol::properties(
    {DiaSymbol::property_symIndexId, DiaSymbol::property_symTag, DiaSymbol::property_length,
     DiaSymbol::property_relativeVirtualAddress});

const DiaSymbol::property_set_t scope_symbol_t::data_properties = DiaSymbol::properties(
    {DiaSymbol::property_symIndexId, DiaSymbol::property_symTag, DiaSymbol::property_locationType,
     DiaSymbol::property_length, DiaSymbol::property_name, DiaSymbol::property_relativeVirtualAddress,
     DiaSymbol::property_offset, DiaSymbol::property_dataKind, DiaSymbol::property_registerId,
     DiaSymbol::property_type});

scope_symbol_t::scope_symbol_t(const com_ptr_holder_t<IDiaSymbol>& block) {
  scope_record.load_properties(block, block_properties);
}

// Without noexcept a growing std::vector would fall back on the copy constructor.
scope_symbol_t::scope_symbol_t(scope_symbol_t&& other) noexcept {
  scope_record.take(other.scope_record);
  data_record.take(other.data_record);
}

// The presence bits are copied whole but only four fields follow, so block_record must hold no
// others: a name bit, for instance, would mark a text that stays empty here.
void scope_symbol_t::set_scope(const DiaSymbol& block_record) {
  // A pair's two records are some ninety fields each: a pair just made is cleared already.
  scope_record.presence_bits = block_record.presence_bits;
  scope_record.symIndexId = block_record.symIndexId;
  scope_record.symTag = block_record.symTag;
  scope_record.length = block_record.length;
  scope_record.relativeVirtualAddress = block_record.relativeVirtualAddress;
}

void scope_symbol_t::load_data(const com_ptr_holder_t<IDiaSymbol>& data) {
  data_record.load_more(data, data_properties);
}

} // namespace DIA
