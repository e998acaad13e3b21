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
    return by_to_.walk(to, 0, [&](address_t from, uint8_t type, bool user) { return f(Xref{from, to, type, user}); });
  }
  // The same for the references from `from`, by referred address.
  template <class F>
  bool walk_from(address_t from, F&& f) const {
    return by_from_.walk(from, 0, [&](address_t to, uint8_t type, bool user) { return f(Xref{from, to, type, user}); });
  }
  std::vector<Xref> refs_from(address_t from) const;
  bool has_refs_to(address_t to) const;

  // Every reference, by referring address.
  std::vector<Xref> all() const;
  bool empty() const { return by_from_.empty(); }

 private:
  // The references of one direction by (first, second) address: (from, to) or (to, from).
  // Millions of them, each kept twice: records are grouped by the high half of the first
  // address and keep only its low half, 7 bytes each instead of 10. Types are below 0x80
  // (the top bit of a record's kind says whether the user made it).
  class Refs {
   public:
    void clear();
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    // The (type, user) byte of the record; inserted: whether it is new.
    std::pair<uint8_t*, bool> insert(address_t first, address_t second, uint8_t kind);
    uint8_t* get(address_t first, address_t second);
    bool erase(address_t first, address_t second);
    bool has(address_t first) const;
    // Calls f(second, type, user) for the records of `first` from second `from` on, by
    // second, while f returns true; false when f stopped the walk.
    template <class F>
    bool walk(address_t first, address_t from, F&& f) const {
      const Pages* pages = group(first >> 16);
      if (!pages) return true;
      const uint16_t low = uint16_t(first);
      for (auto it = pages->lower_bound(key(low, from)); it != pages->end() && it->low == low; ++it)
        if (!f(it->second, uint8_t(it->kind & ~kUser), (it->kind & kUser) != 0)) return false;
      return true;
    }
    // Erases the records made by the analysis whose first address is in [start, end);
    // dropped(first, second) for each.
    template <class F>
    void erase_analysis(address_t start, uint64_t end, F&& dropped) {
      if (uint64_t(start) >= end) return;
      for (uint32_t high = start >> 16, last = uint32_t((end - 1) >> 16); high <= last; ++high) {
        Pages* pages = group(high);
        if (!pages) continue;
        const uint64_t base = uint64_t(high) << 16;
        auto it = pages->lower_bound(key(uint16_t(std::max<uint64_t>(start, base) - base), 0));
        while (it != pages->end() && base + it->low < end) {
          if (it->kind & kUser) {
            ++it;
            continue;
          }
          dropped(address_t(base + it->low), it->second);
          it = pages->erase(it);
          --size_;
        }
      }
    }
    // Calls f(first, second, type, user) for every record, by (first, second).
    template <class F>
    void each(F&& f) const {
      for (const auto& [high, pages] : groups_)
        for (const Rec& r : pages)
          f(address_t(uint32_t(high) << 16 | r.low), r.second, uint8_t(r.kind & ~kUser), (r.kind & kUser) != 0);
    }

    static constexpr uint8_t kUser = 0x80;

   private:
    struct [[gnu::packed]] Rec {
      uint16_t low;  // of the first address
      address_t second;
      uint8_t kind;  // type | kUser
    };
    static uint64_t key(uint16_t low, address_t second) { return uint64_t(low) << 32 | second; }
    struct KeyOf {
      static uint64_t key(const Rec& r) { return Refs::key(r.low, r.second); }
    };
    using Pages = SortedPages<Rec, KeyOf>;
    // The group of a high half; nullptr when it has none. Lookups come in runs within one
    // group (the instructions of a function), so the group found last is tried first.
    const Pages* group(uint32_t high) const;
    Pages* group(uint32_t high) { return const_cast<Pages*>(std::as_const(*this).group(high)); }

    std::map<uint32_t, Pages> groups_;  // groups stay once made (until clear)
    mutable const Pages* last_ = nullptr;
    mutable uint32_t last_high_ = 0;
    size_t size_ = 0;
  };

  // The reverse record of a reference gone from by_from_ goes too.
  void dropped(address_t from, address_t to);
  // The first reference of key's list (by_to_ when key_is_to) after `after` that passes flags.
  static std::optional<Xref> first_passing(const Refs& refs, address_t key, bool key_is_to,
                                           std::optional<address_t> after, int flags);

  Refs by_from_;
  Refs by_to_;
};

bool xref_passes(uint8_t type, int flags);

// The references of the database.
XrefTable& xrefs();

}  // namespace zelk::code
