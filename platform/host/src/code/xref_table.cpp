#include "code/xref_table.h"

#include <limits>

#include "core/database.h"

namespace zelk::code {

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
  auto [it, inserted] = by_from_.try_emplace({from, to}, Info{type, user});
  if (!inserted) {
    it->second.type = type;
    it->second.user = it->second.user || user;
  }
  by_to_.insert({to, from});
  db().space().set_bits(to, HOST_FF_REF);
  return true;
}

void XrefTable::drop(std::map<std::pair<address_t, address_t>, Info>::iterator it) {
  auto [from, to] = it->first;
  by_from_.erase(it);
  by_to_.erase({to, from});
  if (!has_refs_to(to)) db().space().clear_bits(to, HOST_FF_REF);
}

bool XrefTable::remove(address_t from, address_t to) {
  auto it = by_from_.find({from, to});
  if (it == by_from_.end()) return false;
  drop(it);
  return true;
}

void XrefTable::remove_from_range(address_t start, uint64_t end) {
  auto it = by_from_.lower_bound({start, 0});
  while (it != by_from_.end() && it->first.first < end) {
    auto next = std::next(it);
    if (!it->second.user) drop(it);
    it = next;
  }
}

std::optional<Xref> XrefTable::next_to(address_t to, std::optional<address_t> after, int flags) const {
  auto it = after ? (*after == std::numeric_limits<address_t>::max() ? by_to_.end()
                                                                : by_to_.lower_bound({to, *after + 1}))
                  : by_to_.lower_bound({to, 0});
  for (; it != by_to_.end() && it->first == to; ++it) {
    const Info& info = by_from_.at({it->second, to});
    if (xref_passes(info.type, flags)) return Xref{it->second, to, info.type, info.user};
  }
  return std::nullopt;
}

std::optional<Xref> XrefTable::next_from(address_t from, std::optional<address_t> after, int flags) const {
  auto it = after ? (*after == std::numeric_limits<address_t>::max() ? by_from_.end()
                                                                : by_from_.lower_bound({from, *after + 1}))
                  : by_from_.lower_bound({from, 0});
  for (; it != by_from_.end() && it->first.first == from; ++it)
    if (xref_passes(it->second.type, flags))
      return Xref{from, it->first.second, it->second.type, it->second.user};
  return std::nullopt;
}

std::vector<Xref> XrefTable::refs_to(address_t to) const {
  std::vector<Xref> out;
  for (auto it = by_to_.lower_bound({to, 0}); it != by_to_.end() && it->first == to; ++it) {
    const Info& info = by_from_.at({it->second, to});
    out.push_back({it->second, to, info.type, info.user});
  }
  return out;
}

std::vector<Xref> XrefTable::refs_from(address_t from) const {
  std::vector<Xref> out;
  for (auto it = by_from_.lower_bound({from, 0}); it != by_from_.end() && it->first.first == from; ++it)
    out.push_back({from, it->first.second, it->second.type, it->second.user});
  return out;
}

bool XrefTable::has_refs_to(address_t to) const {
  auto it = by_to_.lower_bound({to, 0});
  return it != by_to_.end() && it->first == to;
}

std::vector<Xref> XrefTable::all() const {
  std::vector<Xref> out;
  out.reserve(by_from_.size());
  for (const auto& [key, info] : by_from_) out.push_back({key.first, key.second, info.type, info.user});
  return out;
}

XrefTable& xrefs() {
  static XrefTable table;
  return table;
}

}  // namespace zelk::code
