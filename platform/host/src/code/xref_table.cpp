/*
 * Files each reference twice, under its referring address in by_from_ and under its target in
 * by_to_, so either direction can be walked by key. Changes go to by_from_ first, and its answer
 * decides what happens to by_to_ and to the target's HOST_FF_REF bit. The two stores must hold the
 * same pairs and kinds.
 */
#include "code/xref_table.h"

#include <limits>

#include "database/database.h"

namespace zelk::code {

// With both flags set nothing passes, since each one rejects what the other lets through.
bool xref_passes(uint8_t type, int flags) {
  if ((flags & HOST_XREF_DATA_ONLY) && host_xref_is_code(type)) return false;
  if ((flags & HOST_XREF_CODE_ONLY) && !host_xref_is_code(type)) return false;
  return true;
}

void XrefTable::clear() {
  by_from_.clear();
  by_to_.clear();
}

bool XrefTable::add(address_t from, address_t to, uint8_t type, bool user) {
  if (type == 0) return false;
  const uint8_t kind = type | (user ? XrefStore::kUser : 0);
  auto [was, inserted] = by_from_.insert(from, to, kind);
  if (inserted) {
    by_to_.insert(to, from, kind);
  } else if (const uint8_t now = kind | (was & XrefStore::kUser); now != was) {
    // The user bit of was is carried into now, so an analysis add over a user reference can change
    // its type but not its owner.
    by_from_.set_kind(from, to, now);
    by_to_.set_kind(to, from, now);
  }
  db().space().set_bits(to, HOST_FF_REF);
  return true;
}

void XrefTable::dropped(address_t from, address_t to) {
  // Must come before the has_refs_to test, which would otherwise still find this reference and
  // leave the bit set.
  by_to_.erase(to, from);
  if (!has_refs_to(to)) db().space().clear_bits(to, HOST_FF_REF);
}

bool XrefTable::remove(address_t from, address_t to) {
  if (!by_from_.erase(from, to)) return false;
  dropped(from, to);
  return true;
}

void XrefTable::remove_from_range(address_t start, uint64_t end) {
  // The callback touches by_to_ and the flags, not by_from_, which is being erased from.
  by_from_.erase_analysis(start, end, [&](address_t from, address_t to) { dropped(from, to); });
}

std::optional<Xref> XrefTable::first_passing(const XrefStore& refs, address_t key, bool key_is_to,
                                             std::optional<address_t> after, int flags) {
  // Adding 1 to the highest address would wrap to 0 and start the walk over.
  if (after && *after == std::numeric_limits<address_t>::max()) return std::nullopt;
  std::optional<Xref> found;
  refs.walk(key, after ? *after + 1 : 0, [&](address_t other, uint8_t type, bool user) {
    if (!xref_passes(type, flags)) return true;
    found = key_is_to ? Xref{other, key, type, user} : Xref{key, other, type, user};
    // Ends the walk at the first match.
    return false;
  });
  return found;
}

std::optional<Xref> XrefTable::next_to(address_t to, std::optional<address_t> after, int flags) const {
  return first_passing(by_to_, to, true, after, flags);
}

std::optional<Xref> XrefTable::next_from(address_t from, std::optional<address_t> after, int flags) const {
  return first_passing(by_from_, from, false, after, flags);
}

std::vector<Xref> XrefTable::refs_to(address_t to) const {
  std::vector<Xref> out;
  walk_to(to, [&](const Xref& x) {
    out.push_back(x);
    return true;
  });
  return out;
}

std::vector<Xref> XrefTable::refs_from(address_t from) const {
  std::vector<Xref> out;
  by_from_.walk(from, 0, [&](address_t to, uint8_t type, bool user) {
    out.push_back({from, to, type, user});
    return true;
  });
  return out;
}

bool XrefTable::has_refs_to(address_t to) const { return by_to_.has(to); }

std::vector<Xref> XrefTable::all() const {
  std::vector<Xref> out;
  out.reserve(by_from_.size());
  by_from_.each([&](address_t from, address_t to, uint8_t type, bool user) { out.push_back({from, to, type, user}); });
  return out;
}

XrefTable& xrefs() {
  static XrefTable table;
  return table;
}

}  // namespace zelk::code
