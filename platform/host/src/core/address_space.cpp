#include "core/address_space.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace zelk {

namespace {
constexpr uint64_t kSpaceEnd = uint64_t(1) << 32;
}

void AddressSpace::clear() {
  ++value_generation_;
  ranges_.clear();
  pages_.clear();
  items_.clear();
  opinfo_.clear();
}

void AddressSpace::enable(uint64_t start, uint64_t end) {
  end = std::min(end, kSpaceEnd);
  if (start >= end) return;
  // Merge every range that overlaps or touches [start, end) into one.
  auto first = ranges_.upper_bound(start);
  if (first != ranges_.begin() && std::prev(first)->second >= start) --first;
  auto last = first;
  while (last != ranges_.end() && last->first <= end) {
    start = std::min(start, last->first);
    end = std::max(end, last->second);
    ++last;
  }
  ranges_.erase(first, last);
  ranges_.emplace(start, end);
}

bool AddressSpace::is_enabled(address_t ea) const { return is_enabled(ea, uint64_t(ea) + 1); }

bool AddressSpace::is_enabled(uint64_t start, uint64_t end) const {
  if (start >= end) return true;
  auto it = ranges_.upper_bound(start);
  if (it == ranges_.begin()) return false;
  --it;
  return start >= it->first && end <= it->second;  // ranges are merged: one must hold it
}

std::vector<Range> AddressSpace::ranges() const {
  std::vector<Range> out;
  for (const auto& [start, end] : ranges_) out.push_back({start, end});
  return out;
}

std::optional<address_t> AddressSpace::min_address() const {
  if (ranges_.empty()) return std::nullopt;
  return static_cast<address_t>(ranges_.begin()->first);
}

const item_flags_t* AddressSpace::word(address_t ea) const {
  auto it = pages_.find(ea >> kPageBits);
  if (it == pages_.end() || !is_enabled(ea)) return nullptr;
  return &(*it->second)[ea & (kPageSize - 1)];
}

item_flags_t* AddressSpace::word_for_write(address_t ea) {
  if (!is_enabled(ea)) return nullptr;
  auto& page = pages_[ea >> kPageBits];
  if (!page) page = std::make_unique<Page>(Page{});
  return &(*page)[ea & (kPageSize - 1)];
}

bool AddressSpace::put_byte(address_t ea, uint8_t value) {
  item_flags_t* f = word_for_write(ea);
  if (!f) return false;
  ++value_generation_;
  *f = (*f & ~0xFFu) | HOST_FF_VALUE | value;
  return true;
}

size_t AddressSpace::put_bytes(address_t ea, std::span<const uint8_t> data) {
  ++value_generation_;
  size_t done = 0;
  while (done < data.size()) {
    uint64_t at = uint64_t(ea) + done;
    if (at >= kSpaceEnd || !is_enabled(static_cast<address_t>(at))) break;
    auto range = std::prev(ranges_.upper_bound(at));
    uint64_t page_end = (at | (kPageSize - 1)) + 1;
    size_t n = std::min<uint64_t>({data.size() - done, range->second - at, page_end - at});
    item_flags_t* f = word_for_write(static_cast<address_t>(at));
    for (size_t i = 0; i < n; ++i) f[i] = (f[i] & ~0xFFu) | HOST_FF_VALUE | data[done + i];
    done += n;
  }
  return done;
}

void AddressSpace::clear_values(uint64_t start, uint64_t end) {
  ++value_generation_;
  for (auto it = pages_.lower_bound(static_cast<uint32_t>(start >> kPageBits));
       it != pages_.end() && (uint64_t(it->first) << kPageBits) < end; ++it) {
    uint64_t base = uint64_t(it->first) << kPageBits;
    uint64_t from = std::max(start, base), to = std::min(end, base + kPageSize);
    for (uint64_t a = from; a < to; ++a) (*it->second)[a - base] &= ~(0xFFu | HOST_FF_VALUE);
  }
}

std::optional<uint8_t> AddressSpace::byte(address_t ea) const {
  const item_flags_t* f = word(ea);
  if (!f || !(*f & HOST_FF_VALUE)) return std::nullopt;
  return static_cast<uint8_t>(*f & 0xFF);
}

size_t AddressSpace::get_bytes(address_t ea, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    uint64_t at = uint64_t(ea) + done;
    if (at >= kSpaceEnd) break;
    auto v = byte(static_cast<address_t>(at));
    if (!v) break;
    out[done++] = *v;
  }
  return done;
}

item_flags_t AddressSpace::flags(address_t ea) const {
  if (!is_enabled(ea)) return 0;
  const item_flags_t* f = word(ea);
  item_flags_t out = f ? *f : 0;
  if (!(out & HOST_FF_CLASS_MASK) && item_head(ea) != ea) out |= HOST_FF_TAIL;
  return out;
}

void AddressSpace::set_bits(address_t ea, item_flags_t bits) {
  if (!bits) return;
  if (item_flags_t* f = word_for_write(ea)) *f |= bits;
}

void AddressSpace::clear_bits(address_t ea, item_flags_t bits) {
  auto it = pages_.find(ea >> kPageBits);
  if (it != pages_.end()) (*it->second)[ea & (kPageSize - 1)] &= ~bits;
}

address_t AddressSpace::find_flags(uint64_t ea, uint64_t end, const std::function<bool(item_flags_t)>& pred) const {
  end = std::min(end, kSpaceEnd);
  const bool zero_matches = pred(0), tail_matches = pred(HOST_FF_TAIL);
  for (const auto& [rs, re] : ranges_) {
    uint64_t from = std::max(rs, ea), to = std::min(re, end);
    for (uint64_t a = from; a < to;) {
      auto page = pages_.find(static_cast<uint32_t>(a >> kPageBits));
      uint64_t page_end = std::min(to, ((a >> kPageBits) + 1) << kPageBits);
      if (page != pages_.end()) {
        for (; a < page_end; ++a)
          if (pred(flags(static_cast<address_t>(a)))) return static_cast<address_t>(a);
        continue;
      }
      // No page: no head here, every word is 0 or a tail of an item begun before.
      uint64_t covered_to = item_end(static_cast<address_t>(a));
      bool covered = item_head(static_cast<address_t>(a)) != a;
      if (covered && tail_matches) return static_cast<address_t>(a);
      if (!covered && zero_matches) return static_cast<address_t>(a);
      if (covered && zero_matches && covered_to < page_end) return static_cast<address_t>(covered_to);
      a = page_end;
    }
  }
  return NO_ADDRESS;
}

bool AddressSpace::make_item(address_t ea, address_size_t size, item_flags_t cls, item_flags_t item_flags) {
  if (size == 0 || (cls != HOST_FF_CODE && cls != HOST_FF_DATA)) return false;
  uint64_t end = uint64_t(ea) + size;
  if (!is_enabled(ea, end)) return false;
  // Overlap with an existing item: the one at or before ea, or one starting inside.
  auto next = items_.lower_bound(ea);
  if (next != items_.end() && next->first < end) return false;
  if (next != items_.begin()) {
    auto prev = std::prev(next);
    if (uint64_t(prev->first) + prev->second > ea) return false;
  }
  // Only the head keeps item bits; tails are known from the item table.
  item_flags_t* head = word_for_write(ea);
  *head = (*head & kAddressBits) | cls | (item_flags & kItemBits & ~HOST_FF_CLASS_MASK);
  items_.emplace(ea, size);
  return true;
}

std::vector<std::pair<address_t, address_size_t>> AddressSpace::undefine(address_t ea, uint64_t size) {
  std::vector<std::pair<address_t, address_size_t>> removed;
  if (size == 0) return removed;
  uint64_t end = uint64_t(ea) + size;
  auto it = items_.lower_bound(ea);
  if (it != items_.begin()) {
    auto prev = std::prev(it);
    if (uint64_t(prev->first) + prev->second > ea) it = prev;
  }
  while (it != items_.end() && it->first < end) {
    auto [head, len] = *it;
    clear_bits(head, kItemBits);
    clear_operand_info(head);
    removed.emplace_back(head, len);
    it = items_.erase(it);
  }
  return removed;
}

bool AddressSpace::is_head(address_t ea) const { return items_.count(ea) != 0; }

address_t AddressSpace::item_head(address_t ea) const {
  auto it = items_.upper_bound(ea);
  if (it == items_.begin()) return ea;
  --it;
  return uint64_t(it->first) + it->second > ea ? it->first : ea;
}

uint64_t AddressSpace::item_end(address_t ea) const {
  auto it = items_.upper_bound(ea);
  if (it != items_.begin()) {
    --it;
    uint64_t end = uint64_t(it->first) + it->second;
    if (end > ea) return end;
  }
  return uint64_t(ea) + 1;
}

address_t AddressSpace::next_head(address_t ea, address_t max) const {
  auto it = items_.upper_bound(ea);
  if (it == items_.end() || it->first >= max) return NO_ADDRESS;
  return it->first;
}

address_t AddressSpace::prev_head(address_t ea, address_t min) const {
  auto it = items_.lower_bound(ea);
  if (it == items_.begin()) return NO_ADDRESS;
  --it;
  return it->first >= min ? it->first : NO_ADDRESS;
}

void AddressSpace::set_operand_info(address_t ea, int n, const host_operand_info_t& info) {
  opinfo_[{ea, n}] = info;
}

const host_operand_info_t* AddressSpace::operand_info(address_t ea, int n) const {
  auto it = opinfo_.find({ea, n});
  return it == opinfo_.end() ? nullptr : &it->second;
}

void AddressSpace::clear_operand_info(address_t ea) {
  auto it = opinfo_.lower_bound({ea, std::numeric_limits<int>::min()});
  while (it != opinfo_.end() && it->first.first == ea) it = opinfo_.erase(it);
}

}  // namespace zelk
