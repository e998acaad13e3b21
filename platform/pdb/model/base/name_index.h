// Names to values in a sorted array, the first value given for a name winning: a third of
// what a hash map's nodes cost, and the model keeps one entry per type and per global.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::pdb {

class NameIndex {
 public:
  void reserve(size_t n) { entries_.reserve(n); }
  void add(std::string_view name, uint32_t value) { entries_.emplace_back(name, value); }
  // Sorts what was added; find answers only after it.
  void seal() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.first == b.first; }),
                   entries_.end());
    entries_.shrink_to_fit();
  }
  std::optional<uint32_t> find(std::string_view name) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const Entry& e, std::string_view n) { return e.first < n; });
    if (it == entries_.end() || it->first != name) return std::nullopt;
    return it->second;
  }

 private:
  using Entry = std::pair<std::string_view, uint32_t>;
  std::vector<Entry> entries_;
};

}  // namespace zelk::pdb
