#include "core/string_pool.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace zelk {
namespace {

constexpr size_t kBlockSize = size_t(1) << 20;

size_t hash_of(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

StringPool::StringPool() { clear(); }

void StringPool::clear() {
  blocks_.clear();
  block_used_ = block_size_ = 0;
  texts_.clear();
  texts_.shrink_to_fit();
  slots_.assign(64, 0);
}

std::string_view StringPool::store(std::string_view text) {
  const size_t need = text.size() + 1;
  if (block_size_ - block_used_ < need) {
    // A text longer than a block gets a block of its own.
    block_size_ = std::max(kBlockSize, need);
    blocks_.push_back(std::make_unique<char[]>(block_size_));
    block_used_ = 0;
  }
  char* at = blocks_.back().get() + block_used_;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  at[text.size()] = '\0';
  block_used_ += need;
  return {at, text.size()};
}

void StringPool::grow_slots() {
  std::vector<uint32_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (uint32_t slot : old) {
    if (!slot) continue;
    size_t i = hash_of(texts_[slot - 1]) & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

uint32_t StringPool::intern(std::string_view text) {
  const size_t mask = slots_.size() - 1;
  size_t i = hash_of(text) & mask;
  for (; slots_[i]; i = (i + 1) & mask)
    if (texts_[slots_[i] - 1] == text) return slots_[i] - 1;
  texts_.push_back(store(text));
  const auto id = static_cast<uint32_t>(texts_.size() - 1);
  slots_[i] = id + 1;
  if (texts_.size() * 2 > slots_.size()) grow_slots();
  return id;
}

}  // namespace zelk
