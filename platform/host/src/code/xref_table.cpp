#include "code/xref_table.h"

#include <limits>

#include "core/database.h"

namespace zelk::code {

namespace {

uint64_t pair_key(address_t a, address_t b) { return uint64_t(a) << 32 | b; }

// Where a walk of the references of `at` starts: after `after` (below the last address), or
// at the first one.
uint64_t walk_start(address_t at, std::optional<address_t> after) {
  return pair_key(at, after ? *after + 1 : 0);
}

}  // namespace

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
  auto [ref, inserted] = by_from_.insert(Ref{from, to, type, user});
  if (inserted) {
    by_to_.insert(Ref{to, from, type, user});
  } else {
    ref->type = type;
    ref->user = ref->user || user;
    Ref* back = by_to_.get(pair_key(to, from));
    back->type = ref->type;
    back->user = ref->user;
  }
  db().space().set_bits(to, HOST_FF_REF);
  return true;
}

void XrefTable::drop(Refs::iterator it) {
  const address_t from = it->first, to = it->second;
  by_to_.erase(pair_key(to, from));
  if (!has_refs_to(to)) db().space().clear_bits(to, HOST_FF_REF);
}

bool XrefTable::remove(address_t from, address_t to) {
  auto it = by_from_.find(pair_key(from, to));
  if (it == by_from_.end()) return false;
  drop(it);
  by_from_.erase(it);
  return true;
}

void XrefTable::remove_from_range(address_t start, uint64_t end) {
  auto it = by_from_.lower_bound(pair_key(start, 0));
  while (it != by_from_.end() && it->first < end) {
    if (it->user) {
      ++it;
    } else {
      drop(it);
      it = by_from_.erase(it);
    }
  }
}

std::optional<Xref> XrefTable::next_to(address_t to, std::optional<address_t> after, int flags) const {
  if (after && *after == std::numeric_limits<address_t>::max()) return std::nullopt;
  for (auto it = by_to_.lower_bound(walk_start(to, after)); it != by_to_.end() && it->first == to; ++it)
    if (xref_passes(it->type, flags)) return Xref{it->second, to, it->type, it->user};
  return std::nullopt;
}

std::optional<Xref> XrefTable::next_from(address_t from, std::optional<address_t> after, int flags) const {
  if (after && *after == std::numeric_limits<address_t>::max()) return std::nullopt;
  for (auto it = by_from_.lower_bound(walk_start(from, after)); it != by_from_.end() && it->first == from; ++it)
    if (xref_passes(it->type, flags)) return Xref{from, it->second, it->type, it->user};
  return std::nullopt;
}

std::vector<Xref> XrefTable::refs_to(address_t to) const {
  std::vector<Xref> out;
  for (auto it = by_to_.lower_bound(pair_key(to, 0)); it != by_to_.end() && it->first == to; ++it)
    out.push_back({it->second, to, it->type, it->user});
  return out;
}

std::vector<Xref> XrefTable::refs_from(address_t from) const {
  std::vector<Xref> out;
  for (auto it = by_from_.lower_bound(pair_key(from, 0)); it != by_from_.end() && it->first == from; ++it)
    out.push_back({from, it->second, it->type, it->user});
  return out;
}

bool XrefTable::has_refs_to(address_t to) const {
  auto it = by_to_.lower_bound(pair_key(to, 0));
  return it != by_to_.end() && it->first == to;
}

std::vector<Xref> XrefTable::all() const {
  std::vector<Xref> out;
  out.reserve(by_from_.size());
  for (const Ref& r : by_from_) out.push_back({r.first, r.second, r.type, r.user});
  return out;
}

XrefTable& xrefs() {
  static XrefTable table;
  return table;
}

}  // namespace zelk::code
