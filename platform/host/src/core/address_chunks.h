// An ordered set of small records keyed by address, filed by the kilobyte of addresses each
// falls in: a sorted array per kilobyte, found by indexing, not by searching.
//
// A source-lines import gives a record to each of millions of addresses, and not in address
// order: the addresses of one source line lie one per copy of the code, far apart. In pages
// found through a tree every such record costs a search of a tree that grows with the table
// and a miss in the cache per level; here the address names its array, whose records are the
// few of one kilobyte of code, so that a record costs the same however large the table is.
//
// Arrays grow by a quarter, so little room is left unused; the arrays in use are marked in
// bitmaps, so that walks and bounds step over unused addresses a word of bits at a time.
// Ordered walks, lower_bound and erase during a walk work as with std::set. Inserting or
// erasing invalidates iterators and pointers into the arrays (records are values, not nodes).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "zelk/host_types.h"

namespace zelk {

template <class T, class KeyOf>
class AddressChunks {
  static constexpr unsigned kChunkBits = 10;  // a chunk: the records of 1 KB of addresses
  static constexpr unsigned kGroupBits = 10;  // a group: the chunks of 1 MB, made when first used
  static constexpr uint32_t kChunks = uint32_t(1) << (32 - kChunkBits);
  static constexpr uint32_t kPerGroup = uint32_t(1) << kGroupBits;
  static constexpr uint32_t kGroups = kChunks / kPerGroup;
  using Chunk = std::vector<T>;
  struct Group {
    Chunk chunks[kPerGroup];
    uint64_t used[kPerGroup / 64] = {};  // a bit per chunk holding records
    uint32_t count = 0;                  // chunks holding records
  };

 public:
  template <bool Const>
  class Iter {
    using Table = std::conditional_t<Const, const AddressChunks, AddressChunks>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const T&, T&>;
    using pointer = std::conditional_t<Const, const T*, T*>;

    Iter() = default;
    Iter(Table* t, uint32_t chunk, uint32_t index) : t_(t), chunk_(chunk), index_(index) {}
    operator Iter<true>() const { return {t_, chunk_, index_}; }

    reference operator*() const { return t_->chunk(chunk_)[index_]; }
    pointer operator->() const { return &t_->chunk(chunk_)[index_]; }
    Iter& operator++() {
      if (++index_ == t_->chunk(chunk_).size()) {
        chunk_ = t_->next_used(chunk_ + 1);
        index_ = 0;
      }
      return *this;
    }
    Iter& operator--() {
      if (index_ == 0) {
        chunk_ = t_->prev_used(chunk_);
        index_ = static_cast<uint32_t>(t_->chunk(chunk_).size());
      }
      --index_;
      return *this;
    }
    bool operator==(const Iter& o) const { return chunk_ == o.chunk_ && index_ == o.index_; }

   private:
    friend class AddressChunks;
    Table* t_ = nullptr;
    uint32_t chunk_ = kChunks;  // kChunks: the end
    uint32_t index_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  AddressChunks() = default;
  AddressChunks(const AddressChunks&) = delete;
  AddressChunks& operator=(const AddressChunks&) = delete;

  iterator begin() { return {this, next_used(0), 0}; }
  iterator end() { return {this, kChunks, 0}; }
  const_iterator begin() const { return {this, next_used(0), 0}; }
  const_iterator end() const { return {this, kChunks, 0}; }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  void clear() {
    for (auto& g : groups_) g.reset();
    std::fill(std::begin(groups_used_), std::end(groups_used_), 0);
    size_ = 0;
  }

  iterator lower_bound(address_t k) { return bound<false>(this, k); }
  const_iterator lower_bound(address_t k) const { return bound<false>(this, k); }
  iterator upper_bound(address_t k) { return bound<true>(this, k); }
  const_iterator upper_bound(address_t k) const { return bound<true>(this, k); }

  iterator find(address_t k) {
    iterator it = lower_bound(k);
    return it != end() && KeyOf::key(*it) == k ? it : end();
  }
  const_iterator find(address_t k) const {
    const_iterator it = lower_bound(k);
    return it != end() && KeyOf::key(*it) == k ? it : end();
  }
  T* get(address_t k) { return const_cast<T*>(std::as_const(*this).get(k)); }
  const T* get(address_t k) const {
    const Chunk* v = chunk_if_any(k >> kChunkBits);
    if (!v) return nullptr;
    auto at = first_not_below(*v, k);
    return at != v->end() && KeyOf::key(*at) == k ? &*at : nullptr;
  }

  // Adds the record unless one of its key is there; the record of that key either way.
  std::pair<T*, bool> insert(const T& value) {
    const address_t k = KeyOf::key(value);
    const uint32_t c = k >> kChunkBits;
    Group& g = group_for(c);
    Chunk& v = g.chunks[c % kPerGroup];
    // An address's records mostly come in address order: past the last key needs no search.
    auto at = v.empty() || KeyOf::key(v.back()) < k ? v.end() : first_not_below(v, k);
    if (at != v.end() && KeyOf::key(*at) == k) return {&*at, false};
    const size_t index = at - v.begin();
    if (v.empty()) mark_used(g, c);
    if (v.size() == v.capacity()) v.reserve(v.size() + v.size() / 4 + 4);
    v.insert(v.begin() + index, value);
    ++size_;
    return {&v[index], true};
  }

  // Adds the record or replaces the one of its key.
  T& put(const T& value) {
    auto [p, inserted] = insert(value);
    if (!inserted) *p = value;
    return *p;
  }

  // The record after the erased one.
  iterator erase(iterator it) {
    const uint32_t c = it.chunk_;
    Chunk& v = chunk(c);
    v.erase(v.begin() + it.index_);
    --size_;
    if (v.empty()) {
      Chunk().swap(v);
      mark_unused(c);
    }
    if (it.index_ < v.size()) return it;
    return {this, next_used(c + 1), 0};
  }
  bool erase(address_t k) {
    iterator it = find(k);
    if (it == end()) return false;
    erase(it);
    return true;
  }

 private:
  template <class V>
  static auto first_not_below(V& v, address_t k) {
    return std::lower_bound(v.begin(), v.end(), k, [](const T& a, address_t b) { return KeyOf::key(a) < b; });
  }

  // Only called for chunks in use (an iterator's, or a group's that exists).
  Chunk& chunk(uint32_t c) const { return groups_[c / kPerGroup]->chunks[c % kPerGroup]; }
  const Chunk* chunk_if_any(uint32_t c) const {
    const Group* g = groups_[c / kPerGroup].get();
    return g && !g->chunks[c % kPerGroup].empty() ? &g->chunks[c % kPerGroup] : nullptr;
  }
  Group& group_for(uint32_t c) {
    auto& g = groups_[c / kPerGroup];
    if (!g) g = std::make_unique<Group>();
    return *g;
  }
  void mark_used(Group& g, uint32_t c) {
    const uint32_t i = c % kPerGroup;
    g.used[i / 64] |= uint64_t(1) << (i % 64);
    if (g.count++ == 0) groups_used_[c / kPerGroup / 64] |= uint64_t(1) << (c / kPerGroup % 64);
  }
  void mark_unused(uint32_t c) {
    Group& g = *groups_[c / kPerGroup];
    const uint32_t i = c % kPerGroup;
    g.used[i / 64] &= ~(uint64_t(1) << (i % 64));
    if (--g.count == 0) groups_used_[c / kPerGroup / 64] &= ~(uint64_t(1) << (c / kPerGroup % 64));
  }

  // The first set bit at or after `from` among n bits; n when none.
  static uint32_t next_bit(const uint64_t* words, uint32_t n, uint32_t from) {
    for (uint32_t w = from / 64; from < n; from = ++w * 64) {
      const uint64_t bits = words[w] & (~uint64_t(0) << (from % 64));
      if (bits) return w * 64 + static_cast<uint32_t>(std::countr_zero(bits));
    }
    return n;
  }
  // The last set bit before `before`; UINT32_MAX when none.
  static uint32_t prev_bit(const uint64_t* words, uint32_t before) {
    while (before != 0) {
      const uint32_t w = (before - 1) / 64, top = (before - 1) % 64;
      const uint64_t bits = words[w] & (~uint64_t(0) >> (63 - top));
      if (bits) return w * 64 + 63 - static_cast<uint32_t>(std::countl_zero(bits));
      before = w * 64;
    }
    return UINT32_MAX;
  }

  // The first chunk in use at or after c; kChunks when none.
  uint32_t next_used(uint32_t c) const {
    while (c < kChunks) {
      const uint32_t g = next_bit(groups_used_, kGroups, c / kPerGroup);
      if (g == kGroups) return kChunks;
      const uint32_t from = g == c / kPerGroup ? c % kPerGroup : 0;
      const uint32_t i = next_bit(groups_[g]->used, kPerGroup, from);
      if (i != kPerGroup) return g * kPerGroup + i;
      c = (g + 1) * kPerGroup;
    }
    return kChunks;
  }
  // The last chunk in use before c (there is one: the caller walks back from a record).
  uint32_t prev_used(uint32_t c) const {
    for (;;) {
      const uint32_t g = c % kPerGroup == 0 ? prev_bit(groups_used_, c / kPerGroup)
                                            : prev_bit(groups_used_, c / kPerGroup + 1);
      const uint32_t before = g == c / kPerGroup ? c % kPerGroup : kPerGroup;
      const uint32_t i = prev_bit(groups_[g]->used, before);
      if (i != UINT32_MAX) return g * kPerGroup + i;
      c = g * kPerGroup;
    }
  }

  template <bool Upper, class Table>
  static Iter<std::is_const_v<Table>> bound(Table* t, address_t k) {
    const uint32_t c = k >> kChunkBits;
    if (const Chunk* v = t->chunk_if_any(c)) {
      auto at = Upper ? std::upper_bound(v->begin(), v->end(), k, [](address_t a, const T& b) { return a < KeyOf::key(b); })
                      : first_not_below(*v, k);
      if (at != v->end()) return {t, c, static_cast<uint32_t>(at - v->begin())};
    }
    return {t, c + 1 < kChunks ? t->next_used(c + 1) : kChunks, 0};
  }

  std::unique_ptr<Group> groups_[kGroups];
  uint64_t groups_used_[kGroups / 64] = {};  // a bit per group holding records
  size_t size_ = 0;
};

}  // namespace zelk
