/*
 * An open-addressing hash table with linear probing, mapping each key to its place in a list the
 * caller keeps. Growing before probing leaves free slots, which is what ends the probe loops.
 */
#include "dia/address_tag_index.h"

namespace DIA {

namespace {

// The mask works as a modulo only because table sizes are powers of two.
std::size_t slot_of(uint64_t key, std::size_t mask) {
  // Fibonacci hashing spreads the aligned addresses over the table.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

} // namespace

std::pair<uint32_t, bool> address_tag_index_t::find_or_add(uint64_t key, uint32_t next_place) {
  // With 64 slots the 32nd key still fits (32 * 2 = 64); the next call doubles the table, even if
  // its key is already stored.
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = slot_of(key, mask);; at = (at + 1) & mask) {
    slot_t& slot = slots_[at];
    if (slot.place_plus_one == 0) {
      // Stored plus one, so that place 0 differs from a free slot.
      slot = {key, next_place + 1};
      ++used_;
      return {next_place, true};
    }
    if (slot.key == key) return {slot.place_plus_one - 1, false};
  }
}

void address_tag_index_t::grow() { rehash(slots_.empty() ? 64 : slots_.size() * 2); }

void address_tag_index_t::reserve(std::size_t keys) {
  std::size_t size = slots_.empty() ? 64 : slots_.size();
  while (size < 2 * keys) size *= 2;
  if (size > slots_.size()) rehash(size);
}

void address_tag_index_t::rehash(std::size_t size) {
  std::vector<slot_t> old;
  old.swap(slots_);
  slots_.assign(size, slot_t{0, 0});
  const std::size_t mask = slots_.size() - 1;
  for (const slot_t& slot : old) {
    if (slot.place_plus_one == 0) continue;
    // Old keys are distinct, so finding a free slot is enough.
    std::size_t at = slot_of(slot.key, mask);
    while (slots_[at].place_plus_one != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void address_tag_index_t::clear() {
  // Swapping with a temporary gives the memory back, which vector::clear need not do.
  std::vector<slot_t>().swap(slots_);
  used_ = 0;
}

} // namespace DIA
