// A serialized llvm::pdb::HashTable checked before LLVM loads it: HashTable::load sizes its
// buckets by a capacity read from the file and writes at bit positions read from the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/base/byte_reader.h"

namespace zelk::pdb {

// Bucket counts above this are not believed: no real table comes close.
constexpr uint32_t max_capacity = 1u << 20;

// A serialized llvm::pdb::HashTable with values of value_size bytes; key_ok checks each key.
template <typename KeyCheck>
bool hash_table_is_sane(ByteReader& r, size_t value_size, KeyCheck&& key_ok) {
  uint32_t size, capacity;
  if (!r.u32(size) || !r.u32(capacity)) return false;
  if (capacity == 0 || capacity > max_capacity || size > capacity) return false;
  uint32_t present_bits = 0;
  for (int vector = 0; vector < 2; ++vector) {
    uint32_t words;
    if (!r.u32(words) || words > r.remaining() / 4) return false;
    for (uint32_t w = 0; w < words; ++w) {
      uint32_t bits;
      if (!r.u32(bits)) return false;
      if (bits == 0) continue;
      // no bit at or beyond the capacity
      if (uint64_t{w} * 32 + (31 - __builtin_clz(bits)) >= capacity) return false;
      if (vector == 0) present_bits += __builtin_popcount(bits);
    }
  }
  if (present_bits != size || uint64_t{size} * (4 + value_size) > r.remaining()) return false;
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t key;
    if (!r.u32(key) || !key_ok(key) || !r.skip(value_size)) return false;
  }
  return true;
}

inline bool hash_table_is_sane(ByteReader& r, size_t value_size) {
  return hash_table_is_sane(r, value_size, [](uint32_t) { return true; });
}

}  // namespace zelk::pdb
