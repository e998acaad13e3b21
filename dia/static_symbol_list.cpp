/*
 * Keeps a reduced copy of the symbols it takes and rebuilds full records from them later; take
 * moves the name in and fill moves it out, so a kept symbol can give its name only once.
 */
#include "dia/static_symbol_list.h"

#include <utility>

#include "dia/symbol_sets.h"

namespace DIA {

void static_symbol_t::fill(DiaSymbol& record) {
  record.reset();
  record.presence_bits = presence_bits;
  record.symIndexId = symIndexId;
  record.symTag = symTag;
  record.locationType = LocIsStatic;
  record.relativeVirtualAddress = relativeVirtualAddress;
  record.name = std::move(name);
  record.type = type;
}

static_symbol_t* static_symbol_list_t::take(DiaSymbol& record) {
  if (!symbols_t::keeps(record)) return nullptr;
  // The current size is the place offered to a new key: with 3 kept, it becomes place 3, which
  // emplace_back then fills, while a known key returns its old place.
  const auto [place, added] = index_.find_or_add(address_tag_index_t::key(record.relativeVirtualAddress, record.symTag),
                                                 static_cast<uint32_t>(symbols_.size()));
  static_symbol_t& kept = added ? symbols_.emplace_back() : symbols_[place];
  kept.presence_bits = record.presence_bits & symbols_t::record_properties;
  kept.symIndexId = record.symIndexId;
  kept.symTag = record.symTag;
  kept.relativeVirtualAddress = record.relativeVirtualAddress;
  kept.name = std::move(record.name);
  kept.type = record.type;
  // Points into the vector, so a later take that grows it invalidates the pointer.
  return &kept;
}

void static_symbol_list_t::reserve(std::size_t records) {
  symbols_.reserve(records);
  index_.reserve(records);
}

void static_symbol_list_t::close_index() { index_.clear(); }

void static_symbol_list_t::clear() {
  std::vector<static_symbol_t>().swap(symbols_);
  index_.clear();
}

} // namespace DIA
