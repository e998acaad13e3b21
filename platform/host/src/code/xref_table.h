// Cross references: which address refers to which, in both directions.
//
// One reference per (from, to) pair, with its type (HOST_XREF_*) and whether the user made
// it. References the analysis made go when the analysis re-does the referring item or the
// item is undefined; user references stay. An address that anything refers to carries
// HOST_FF_REF in its flags.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/sorted_pages.h"
#include "zelk/host_code.h"

namespace zelk::code {

struct Xref {
  address_t from = NO_ADDRESS;
  address_t to = NO_ADDRESS;
  uint8_t type = 0;
  bool user = false;
};

class XrefTable {
 public:
  void clear();

  // Adds or retypes the reference; false for type 0. A user reference is not made an
  // analysis one again.
  bool add(address_t from, address_t to, uint8_t type, bool user);
  bool remove(address_t from, address_t to);
  // Removes the analysis references from every address of [start, end).
  void remove_from_range(address_t start, uint64_t end);

  // The first reference to `to` whose referring address is above `after` (or any, when
  // after is empty) and that passes the walk flags; same for references from `from`.
  std::optional<Xref> next_to(address_t to, std::optional<address_t> after, int flags) const;
  std::optional<Xref> next_from(address_t from, std::optional<address_t> after, int flags) const;

  std::vector<Xref> refs_to(address_t to) const;
  // Calls f(const Xref&) for the references to `to`, by referring address, while f returns
  // true; false when f stopped the walk. Nothing is copied: the analysis asks this per
  // instruction. f must not change the table.
  template <class F>
  bool walk_to(address_t to, F&& f) const {
    for (auto it = by_to_.lower_bound(uint64_t(to) << 32); it != by_to_.end() && it->first == to; ++it)
      if (!f(Xref{it->second, to, it->type, it->user})) return false;
    return true;
  }
  std::vector<Xref> refs_from(address_t from) const;
  bool has_refs_to(address_t to) const;

  // Every reference, by referring address.
  std::vector<Xref> all() const;
  bool empty() const { return by_from_.empty(); }

 private:
  // Each reference is kept in both directions, with its type and origin in both so that a
  // walk in either direction reads one array. Packed: millions of them, 10 bytes each, not 12.
  struct [[gnu::packed]] Ref {
    address_t first, second;  // (from, to) or (to, from)
    uint8_t type;
    bool user;
  };
  struct KeyOf {
    static uint64_t key(const Ref& r) { return uint64_t(r.first) << 32 | r.second; }
  };
  using Refs = SortedPages<Ref, KeyOf>;
  void drop(Refs::iterator it);

  Refs by_from_;
  Refs by_to_;
};

bool xref_passes(uint8_t type, int flags);

// The references of the database.
XrefTable& xrefs();

}  // namespace zelk::code
