// An ordered set of small records, kept as sorted arrays of at most kPageSize records each.
//
// The host's tables hold millions of entries: a tree node per entry costs an allocation, a
// pointer chase and ~50 bytes of overhead each, and freeing them at exit takes seconds. A
// page here holds up to kPageSize records back to back; a full page splits in two, so an
// insert moves at most one page's records whatever the order of the inserts. Ordered walks,
// lower_bound and erase during a walk work as with std::set.
//
// Pages grow by a few records at a time, not by doubling: a table of millions of records
// filled in any order keeps little room unused.
//
// KeyOf is a type with `static Key key(const T&)`; keys are unique. Inserting or erasing
// invalidates iterators and pointers into the pages (records are values, not nodes).
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace zelk {

template <class T, class KeyOf>
class SortedPages {
  using Key = decltype(KeyOf::key(std::declval<const T&>()));
  // Pages by their lower fence: a page holds keys from its fence up to the next fence.
  using PageMap = std::map<Key, std::vector<T>>;
  static constexpr size_t kPageSize = 256;
  static constexpr size_t kGrowth = 32;  // records a page's room grows by

 public:
  template <bool Const>
  class Iter {
    using PageIt = std::conditional_t<Const, typename PageMap::const_iterator, typename PageMap::iterator>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const T&, T&>;
    using pointer = std::conditional_t<Const, const T*, T*>;

    Iter() = default;
    Iter(PageIt page, size_t index, const PageMap* pages) : page_(page), index_(index), pages_(pages) {}
    operator Iter<true>() const { return {page_, index_, pages_}; }

    reference operator*() const { return page_->second[index_]; }
    pointer operator->() const { return &page_->second[index_]; }
    Iter& operator++() {
      if (++index_ == page_->second.size()) {
        ++page_;
        index_ = 0;
      }
      return *this;
    }
    Iter& operator--() {
      if (page_ == pages_->end() || index_ == 0) {
        --page_;
        index_ = page_->second.size();
      }
      --index_;
      return *this;
    }
    bool operator==(const Iter& o) const { return page_ == o.page_ && index_ == o.index_; }

   private:
    friend class SortedPages;
    PageIt page_{};
    size_t index_ = 0;
    const PageMap* pages_ = nullptr;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  iterator begin() { return {pages_.begin(), 0, &pages_}; }
  iterator end() { return {pages_.end(), 0, &pages_}; }
  const_iterator begin() const { return {pages_.begin(), 0, &pages_}; }
  const_iterator end() const { return {pages_.end(), 0, &pages_}; }

  bool empty() const { return pages_.empty(); }
  size_t size() const { return size_; }
  void clear() {
    pages_.clear();
    hint_.set = false;
    size_ = 0;
  }

  iterator lower_bound(Key k) { return bound(k, false); }
  const_iterator lower_bound(Key k) const { return bound(k, false); }
  iterator upper_bound(Key k) { return bound(k, true); }
  const_iterator upper_bound(Key k) const { return bound(k, true); }

  iterator find(Key k) {
    iterator it = lower_bound(k);
    return it != end() && KeyOf::key(*it) == k ? it : end();
  }
  const_iterator find(Key k) const {
    const_iterator it = lower_bound(k);
    return it != end() && KeyOf::key(*it) == k ? it : end();
  }
  T* get(Key k) {
    iterator it = find(k);
    return it == end() ? nullptr : &*it;
  }
  const T* get(Key k) const {
    const_iterator it = find(k);
    return it == end() ? nullptr : &*it;
  }

  // Adds the record unless one of its key is there; the record of that key either way.
  std::pair<T*, bool> insert(const T& value) {
    const Key k = KeyOf::key(value);
    if (pages_.empty()) {
      pages_[k].reserve(kGrowth);
      pages_.begin()->second.push_back(value);
      ++size_;
      return {&pages_.begin()->second.back(), true};
    }
    auto page = page_of(k);
    if (page == pages_.end()) {
      // Below every fence: the first page's fence moves down to it.
      hint_.set = false;
      auto node = pages_.extract(pages_.begin());
      node.key() = k;
      page = pages_.insert(std::move(node)).position;
    }
    std::vector<T>& v = page->second;
    // Tables are mostly filled in key order: past the page's last key needs no search.
    auto at = v.empty() || KeyOf::key(v.back()) < k
                  ? v.end()
                  : std::lower_bound(v.begin(), v.end(), k, [](const T& a, Key b) { return KeyOf::key(a) < b; });
    if (at != v.end() && KeyOf::key(*at) == k) return {&*at, false};
    size_t index = at - v.begin();
    ++size_;
    if (v.size() < kPageSize) {
      if (v.size() == v.capacity()) v.reserve(std::min(kPageSize, v.size() + kGrowth));
      v.insert(v.begin() + index, value);
      return {&v[index], true};
    }
    // A full page never grows (a vector would double its room): past its end the record
    // starts a page of its own, so pages filled in order stay full; else the page splits in
    // half, the upper half's first key its fence.
    if (index == v.size()) {
      std::vector<T> fresh;
      fresh.reserve(kGrowth);
      fresh.push_back(value);
      hint_.page = pages_.emplace_hint(std::next(page), k, std::move(fresh));
      hint_.set = true;
      return {&hint_.page->second.front(), true};
    }
    if (auto* shared = share_with_neighbour(page, index, value)) return {shared, true};
    const size_t half = v.size() / 2;
    std::vector<T> upper;
    upper.reserve(v.size() - half + kGrowth);
    upper.assign(std::make_move_iterator(v.begin() + half), std::make_move_iterator(v.end()));
    v.erase(v.begin() + half, v.end());
    std::vector<T> kept;  // the lower half, in room of its size
    kept.reserve(half + kGrowth);
    kept.assign(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    v = std::move(kept);
    const bool lower = index < half;
    if (lower) v.insert(v.begin() + index, value);
    else upper.insert(upper.begin() + (index -= half), value);
    const Key fence = KeyOf::key(upper.front());
    auto next = pages_.emplace_hint(std::next(page), fence, std::move(upper));
    return {&(lower ? v : next->second)[index], true};
  }

  // Adds the record or replaces the one of its key.
  T& put(const T& value) {
    auto [p, inserted] = insert(value);
    if (!inserted) *p = value;
    return *p;
  }

  // The record after the erased one.
  iterator erase(iterator it) {
    auto page = it.page_;
    std::vector<T>& v = page->second;
    v.erase(v.begin() + it.index_);
    --size_;
    if (v.empty()) {
      hint_.set = false;
      return {pages_.erase(page), 0, &pages_};
    }
    if (it.index_ == v.size()) return {std::next(page), 0, &pages_};
    return it;
  }
  bool erase(Key k) {
    iterator it = find(k);
    if (it == end()) return false;
    erase(it);
    return true;
  }

 private:
  // Inserts that land among the keys of full pages would leave half-empty pages behind if
  // every full page split: a neighbour with room takes half the difference in records
  // instead, and its (or this page's) fence moves to match. The new record; nullptr when
  // neither neighbour has room enough to be worth the move.
  T* share_with_neighbour(typename PageMap::iterator page, size_t index, const T& value) {
    std::vector<T>& v = page->second;
    auto next = std::next(page);
    const size_t next_size = next == pages_.end() ? kPageSize : next->second.size();
    const size_t prev_size = page == pages_.begin() ? kPageSize : std::prev(page)->second.size();
    if (std::min(next_size, prev_size) > kPageSize - kGrowth / 4) return nullptr;
    hint_.set = false;
    T* at;
    if (next_size <= prev_size) {
      // The upper records go to the front of the next page.
      std::vector<T>& nv = next->second;
      const size_t keep = v.size() - (v.size() - nv.size() + 1) / 2;
      std::vector<T> moved;
      moved.reserve(v.size() - keep + nv.size() + 1);
      moved.assign(std::make_move_iterator(v.begin() + keep), std::make_move_iterator(v.end()));
      moved.insert(moved.end(), std::make_move_iterator(nv.begin()), std::make_move_iterator(nv.end()));
      v.erase(v.begin() + keep, v.end());
      if (index <= keep) {
        v.insert(v.begin() + index, value);
        at = &v[index];
      } else {
        moved.insert(moved.begin() + (index - keep), value);
        at = &moved[index - keep];
      }
      if (trim_room(v) && index <= keep) at = &v[index];
      auto node = pages_.extract(next);
      node.key() = KeyOf::key(moved.front());
      node.mapped() = std::move(moved);
      pages_.insert(std::next(page), std::move(node));
      return at;
    }
    // The lower records go to the end of the previous page.
    std::vector<T>& pv = std::prev(page)->second;
    const size_t before = pv.size(), give = (v.size() - before + 1) / 2;
    std::vector<T> grown;
    grown.reserve(before + give + 1);
    grown.assign(std::make_move_iterator(pv.begin()), std::make_move_iterator(pv.end()));
    grown.insert(grown.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.begin() + give));
    v.erase(v.begin(), v.begin() + give);
    if (index <= give) {
      grown.insert(grown.begin() + (before + index), value);
      at = &grown[before + index];
    } else {
      v.insert(v.begin() + (index - give), value);
      at = &v[index - give];
    }
    pv = std::move(grown);
    if (trim_room(v) && index > give) at = &v[index - give];
    auto node = pages_.extract(page);
    node.key() = KeyOf::key(node.mapped().front());
    pages_.insert(next, std::move(node));
    return at;
  }

  // A page that passed records on does not keep the room of a full page for inserts that
  // may never come: its usual growth room is left. Whether the records moved.
  static bool trim_room(std::vector<T>& v) {
    if (v.capacity() <= v.size() + kGrowth) return false;
    std::vector<T> kept;
    kept.reserve(v.size() + kGrowth);
    kept.assign(v.begin(), v.end());
    v = std::move(kept);
    return true;
  }

  // The page whose keys k falls among (the last fence at or below k); end() when k is
  // below every fence. Lookups come in runs over neighbouring keys (the instructions of a
  // function, one after the other), so the page found last is tried first.
  typename PageMap::iterator page_of(Key k) const {
    auto& pages = const_cast<PageMap&>(pages_);
    if (hint_.set && hint_.page->first <= k) {
      auto next = std::next(hint_.page);
      if (next == pages.end() || k < next->first) return hint_.page;
    }
    auto page = pages.upper_bound(k);
    if (page == pages.begin()) return pages.end();
    --page;
    hint_.page = page;
    hint_.set = true;
    return page;
  }

  iterator bound(Key k, bool upper) const {
    auto& pages = const_cast<PageMap&>(pages_);
    auto page = page_of(k);
    if (page == pages.end()) return {pages.begin(), 0, &pages_};
    const auto& v = page->second;
    auto at = upper ? std::upper_bound(v.begin(), v.end(), k, [](Key a, const T& b) { return a < KeyOf::key(b); })
                    : std::lower_bound(v.begin(), v.end(), k, [](const T& a, Key b) { return KeyOf::key(a) < b; });
    if (at != v.end()) return {page, size_t(at - v.begin()), &pages_};
    return {std::next(page), 0, &pages_};
  }

  // The last page looked up. A copy of the table starts without one: the iterator would
  // point into the other table's pages.
  struct Hint {
    typename PageMap::iterator page{};
    bool set = false;
    Hint() = default;
    Hint(const Hint&) {}
    Hint& operator=(const Hint&) {
      set = false;
      return *this;
    }
  };

  PageMap pages_;
  mutable Hint hint_;
  size_t size_ = 0;
};

}  // namespace zelk
