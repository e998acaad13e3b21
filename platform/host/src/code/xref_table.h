// Cross references: which address refers to which, in both directions.
//
// One reference per (from, to) pair, with its type (HOST_XREF_*) and whether the user made
// it. References the analysis made go when the analysis re-does the referring item or the
// item is undefined; user references stay. An address that anything refers to carries
// HOST_FF_REF in its flags.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "code/xref_store.h"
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
    return by_to_.walk(to, 0, [&](address_t from, uint8_t type, bool user) { return f(Xref{from, to, type, user}); });
  }
  // The same for the references from `from`, by referred address.
  template <class F>
  bool walk_from(address_t from, F&& f) const {
    return by_from_.walk(from, 0, [&](address_t to, uint8_t type, bool user) { return f(Xref{from, to, type, user}); });
  }
  std::vector<Xref> refs_from(address_t from) const;
  bool has_refs_to(address_t to) const;
  // True when an address of [start, end) refers to anything.
  bool has_refs_from(address_t start, uint64_t end) const { return by_from_.any_in(start, end); }

  // Every reference, by referring address.
  std::vector<Xref> all() const;
  bool empty() const { return by_from_.empty(); }

 private:
  // The reverse record of a reference gone from by_from_ goes too.
  void dropped(address_t from, address_t to);
  // The first reference of key's list (by_to_ when key_is_to) after `after` that passes flags.
  static std::optional<Xref> first_passing(const XrefStore& refs, address_t key, bool key_is_to,
                                           std::optional<address_t> after, int flags);

  XrefStore by_from_;
  XrefStore by_to_;
};

bool xref_passes(uint8_t type, int flags);

// The references of the database.
XrefTable& xrefs();

}  // namespace zelk::code
