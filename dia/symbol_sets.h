// DIA::symbols_t, the static-location symbols of a load unique by address and tag, and
// DIA::scope_symbol_t, a data symbol paired with the block that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>

#include "dia/dia_symbol.h"

namespace DIA {

// A record held by the symbol sets. A function is kept by the static and the function set at
// once: both share the one copy, which nothing changes once it is stored.
class held_symbol_t {
public:
  explicit held_symbol_t(std::shared_ptr<const DiaSymbol> record) : record_(std::move(record)) {}
  operator const DiaSymbol&() const noexcept { return *record_; }
  const DiaSymbol& record() const noexcept { return *record_; }

private:
  std::shared_ptr<const DiaSymbol> record_;
};

// Key of the symbol sets: (relativeVirtualAddress, symTag).
struct address_tag_key {
  typedef uint64_t result_type;
  uint64_t operator()(const DiaSymbol& record) const noexcept {
    return (static_cast<uint64_t>(record.symTag) << 32) | record.relativeVirtualAddress;
  }
  uint64_t operator()(const held_symbol_t& held) const noexcept { return (*this)(held.record()); }
};
// The low 26 bits of the address with the tag in the top 6 bits.
struct address_tag_hash {
  std::size_t operator()(uint64_t key) const noexcept {
    const uint32_t rva = static_cast<uint32_t>(key);
    const uint32_t tag = static_cast<uint32_t>(key >> 32);
    return (rva & 0x3FFFFFFu) | (tag << 26);
  }
};

typedef boost::multi_index_container<
    held_symbol_t,
    boost::multi_index::indexed_by<
        boost::multi_index::hashed_unique<address_tag_key, address_tag_hash>,
        boost::multi_index::sequenced<>>>
    symbols_base_t;

class symbols_t : public symbols_base_t {
public:
  // What the readers of a kept record (the key, ApplySymbol, the frames pass) take: a record
  // that goes nowhere else need not load more.
  static const DiaSymbol::property_set_t record_properties;

  // Whether insert keeps the record: it has an id and a static location.
  static bool keeps(const DiaSymbol& record);
  // Ignores a record with id 0 or a location other than static (false); a record with the
  // address and tag of a stored one replaces it (the last one wins); true otherwise. The
  // first form stores a copy, the second shares the record.
  bool insert(const DiaSymbol& record);
  bool insert(const std::shared_ptr<const DiaSymbol>& record);
};

// A data symbol of a block and the block. Their readers (the frames pass, a static local
// applied at its address, a prototype's parameter names and registers) take only the
// properties below, so only those are fetched: a function's locals are loaded in two passes.
struct scope_symbol_t {
  static const DiaSymbol::property_set_t block_properties;
  static const DiaSymbol::property_set_t data_properties;

  // Both records empty.
  scope_symbol_t() = default;
  // scope_record loaded from the block (block_properties; empty for null), data_record empty.
  explicit scope_symbol_t(const com_ptr_holder_t<IDiaSymbol>& block);
  scope_symbol_t(const scope_symbol_t& other) = default;
  // Both records taken over, so that a growing list moves its pairs rather than copying them.
  scope_symbol_t(scope_symbol_t&& other) noexcept;
  scope_symbol_t& operator=(const scope_symbol_t& other) = default;

  // scope_record given the block_properties of a record loaded with them: what a copy of it
  // gives their readers, without duplicating the texts it does not hold. On an empty
  // scope_record (a pair just made), which it does not reset.
  void set_scope(const DiaSymbol& block_record);
  // Loads data_record from the data symbol (data_properties), on an empty data_record.
  void load_data(const com_ptr_holder_t<IDiaSymbol>& data);

  DiaSymbol scope_record;
  DiaSymbol data_record;
};

// The data symbols of a function's blocks, in the order collected.
typedef std::vector<scope_symbol_t> scope_symbols_t;

} // namespace DIA
