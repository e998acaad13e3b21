// DIA::address_tag_index_t: the place of each (relativeVirtualAddress, symTag) in a list kept
// in the order of the first stores, without a node per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace DIA {

class address_tag_index_t {
public:
  static uint64_t key(uint32_t rva, uint32_t tag) { return (static_cast<uint64_t>(tag) << 32) | rva; }

  // The place stored for key, or next_place stored for it when it has none; second tells
  // which (true: stored now).
  std::pair<uint32_t, bool> find_or_add(uint64_t key, uint32_t next_place);
  // Room for that many keys at once: a table grown step by step rehashes every key it holds.
  void reserve(std::size_t keys);
  void clear();

private:
  struct slot_t {
    uint64_t key;
    uint32_t place_plus_one;  // 0: free
  };
  void grow();
  void rehash(std::size_t size);

  std::vector<slot_t> slots_;  // a power of two in size, at most half used
  uint32_t used_ = 0;
};

} // namespace DIA
