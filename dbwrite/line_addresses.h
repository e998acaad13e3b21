// The records of one source line unique by address, in the order in which both source-lines
// passes attach them: the order a hash set keyed by the address's low 32 bits holds them in
// after they were inserted one by one (the first record of an address stays). The order
// shows in the database where the items of two addresses of a line overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <unordered_set>
#include <vector>

template <typename Record, typename AddressOf>
void unique_by_address(const Record* first, const Record* last, std::vector<Record>& out, AddressOf address_of) {
  out.clear();
  if (last - first == 1) {
    out.push_back(*first);
    return;
  }
  struct hash {
    AddressOf address_of;
    std::size_t operator()(const Record& r) const noexcept { return static_cast<uint32_t>(address_of(r)); }
  };
  struct equal {
    AddressOf address_of;
    bool operator()(const Record& a, const Record& b) const noexcept { return address_of(a) == address_of(b); }
  };
  // The nodes come from the stack while they fit: a line is seldom more than a few records.
  alignas(std::max_align_t) std::byte buffer[8192];
  std::pmr::monotonic_buffer_resource nodes(buffer, sizeof buffer);
  std::pmr::unordered_set<Record, hash, equal> unique(0, hash{address_of}, equal{address_of}, &nodes);
  for (const Record* r = first; r != last; ++r) unique.insert(*r);
  out.assign(unique.begin(), unique.end());
}
