// Area containers: non-overlapping address ranges with a record each, kept in address
// order (segments, functions). Plug-ins see a container as the opaque
// host_area_container_t and its records by pointer; a record pointer stays valid until its
// area is removed. Entries lie in blocks (tens of thousands of functions: an allocation each
// cost its header and rounding, and a map to check the pointers callers pass back).
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/slot_pool.h"
#include "zelk/host_segments.h"

// The interface behind the opaque handle of the C entry points.
struct host_area_container_t {
  virtual ~host_area_container_t() = default;
  virtual uint32_t count() const = 0;
  virtual void* record_by_index(uint32_t index) = 0;
  virtual void* record_at(address_t ea) = 0;
  // Commits changes a caller made to a record (false: not a record of this container).
  virtual bool update(void* record) = 0;
  virtual bool set_comment(void* record, std::string text, bool repeatable) = 0;
  virtual const std::string* comment(void* record, bool repeatable) = 0;
};

namespace zelk {

struct NoExtra {};

// Record: a host record with uint32_t start and end (exclusive) at its head.
// Extra: what the host keeps beside the record (names and the like).
template <class Record, class Extra = NoExtra>
class AreaContainer final : public host_area_container_t {
 public:
  struct Entry {
    Record record{};
    Extra extra{};
  };

  void clear() {
    entries_.clear();
    starts_.clear();
    comments_.clear();
    pool_.clear();
  }

  // Adds an area; nullptr when it is empty or overlaps another one.
  Entry* add(const Record& record, Extra extra = {}) {
    if (record.end <= record.start) return nullptr;
    auto pos = lower(record.start);
    if (pos != entries_.end() && (*pos)->record.start < record.end) return nullptr;
    if (pos != entries_.begin() && (*std::prev(pos))->record.end > record.start) return nullptr;
    Entry* entry = pool_.allocate();
    entry->record = record;
    entry->extra = std::move(extra);
    starts_.insert(starts_.begin() + (pos - entries_.begin()), record.start);
    return *entries_.insert(pos, entry);
  }
  bool remove(address_t start) {
    auto pos = lower(start);
    if (pos == entries_.end() || (*pos)->record.start != start) return false;
    starts_.erase(starts_.begin() + (pos - entries_.begin()));
    comments_.erase(*pos);
    pool_.release(*pos);
    entries_.erase(pos);
    return true;
  }
  Entry* entry_at(address_t ea) { return entry_below(place_of(ea), ea); }
  // The same, where place is the caller's last landing (the number of entries starting at or
  // below the address asked): look-ups that come in runs within one entry or one gap find it
  // there without a search. place is updated.
  Entry* entry_at(address_t ea, size_t& place) {
    if (place > starts_.size() || (place > 0 && starts_[place - 1] > ea) || (place < starts_.size() && starts_[place] <= ea))
      place = place_of(ea);
    return entry_below(place, ea);
  }
  // The entry of a record handed out by this container, nullptr for any other pointer (never
  // read).
  Entry* entry_of(const void* record) {
    Entry* e = pool_.find(record);
    return e && &e->record == record ? e : nullptr;
  }
  const std::vector<Entry*>& entries() const { return entries_; }
  // The comment of an entry; empty when it has none.
  const std::string& comment_of(const Entry& e, bool repeatable) const {
    static const std::string none;
    const std::string* c = entry_comment(e, repeatable);
    return c ? *c : none;
  }

  uint32_t count() const override { return static_cast<uint32_t>(entries_.size()); }
  void* record_by_index(uint32_t index) override {
    return index < entries_.size() ? &entries_[index]->record : nullptr;
  }
  void* record_at(address_t ea) override {
    Entry* e = entry_at(ea);
    return e ? &e->record : nullptr;
  }
  bool update(void* record) override { return entry_of(record) != nullptr; }
  bool set_comment(void* record, std::string text, bool repeatable) override {
    Entry* e = entry_of(record);
    if (!e) return false;
    set_entry_comment(*e, std::move(text), repeatable);
    return true;
  }
  const std::string* comment(void* record, bool repeatable) override {
    Entry* e = entry_of(record);
    return e ? entry_comment(*e, repeatable) : nullptr;
  }
  // The same for an entry the caller has already found (entry_of searches every entry).
  void set_entry_comment(Entry& e, std::string text, bool repeatable) {
    if (!text.empty()) {
      comments_[&e][repeatable ? 1 : 0] = std::move(text);
    } else if (auto it = comments_.find(&e); it != comments_.end()) {
      it->second[repeatable ? 1 : 0].clear();
      if (it->second[0].empty() && it->second[1].empty()) comments_.erase(it);
    }
  }
  const std::string* entry_comment(const Entry& e, bool repeatable) const {
    auto it = comments_.find(&e);
    if (it == comments_.end() || it->second[repeatable ? 1 : 0].empty()) return nullptr;
    return &it->second[repeatable ? 1 : 0];
  }

 private:
  // The number of entries starting at or below ea.
  size_t place_of(address_t ea) const {
    return size_t(std::upper_bound(starts_.begin(), starts_.end(), ea) - starts_.begin());
  }
  // The entry over ea among the place entries starting at or below it: the last of them.
  Entry* entry_below(size_t place, address_t ea) {
    if (place == 0) return nullptr;
    Entry* e = entries_[place - 1];
    return ea < e->record.end ? e : nullptr;
  }
  auto lower(address_t start) {
    return entries_.begin() + (std::lower_bound(starts_.begin(), starts_.end(), start) - starts_.begin());
  }
  SlotPool<Entry, 256> pool_;
  std::vector<Entry*> entries_;  // in address order
  // The entries' starts side by side, searched without touching the entries.
  std::vector<address_t> starts_;
  // Comments (regular, repeatable) of the few entries that have one, kept apart so that
  // the others do not carry two empty strings each.
  std::unordered_map<const Entry*, std::array<std::string, 2>> comments_;
};

}  // namespace zelk
