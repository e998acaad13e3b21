#include "core/string_pool.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace zelk {
namespace {

size_t hash_of(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

StringPool::StringPool() { clear(); }

void StringPool::clear() {
  blocks_.clear();
  block_used_.clear();
  block_size_ = 0;
  starts_.clear();
  starts_.shrink_to_fit();
  slots_.assign(64, 0);
}

uint32_t StringPool::store(std::string_view text) {
  const size_t need = text.size() + 1;
  if (blocks_.empty() || block_size_ - block_used_.back() < need) {
    if (blocks_.size() > (~0u >> kOffsetBits)) throw std::length_error("string pool full");
    if (need > ~0u) throw std::length_error("text too long for the string pool");
    // Blocks grow from 64 KB to the most an offset reaches: a pool of a few texts (there
    // is one for each kind of text) does not hold a megabyte.
    const size_t grown = std::min<size_t>(size_t(kFirstBlock) << std::min<size_t>(blocks_.size(), kOffsetBits), size_t(1) << kOffsetBits);
    block_size_ = std::max(grown, need);
    // Not zeroed: the texts fill it, and untouched pages of the last block cost nothing.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
    block_used_.push_back(0);
  }
  const uint32_t block = static_cast<uint32_t>(blocks_.size() - 1), off = block_used_.back();
  char* at = blocks_.back().get() + off;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  at[text.size()] = '\0';
  block_used_.back() += static_cast<uint32_t>(need);
  return block << kOffsetBits | off;
}

void StringPool::grow_slots() {
  std::vector<uint64_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (uint64_t slot : old) {
    if (!slot) continue;
    size_t i = (slot >> 32) & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

uint32_t StringPool::intern(std::string_view text) {
  const uint64_t hash = static_cast<uint32_t>(hash_of(text));
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  for (; slots_[i]; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot >> 32 == hash && this->text(static_cast<uint32_t>(slot) - 1) == text) return static_cast<uint32_t>(slot) - 1;
  }
  starts_.push_back(store(text));
  const auto id = static_cast<uint32_t>(starts_.size() - 1);
  slots_[i] = hash << 32 | (id + 1);
  // Three quarters full at most: a probe past other texts reads their slots only.
  if (starts_.size() * 4 > slots_.size() * 3) grow_slots();
  return id;
}

}  // namespace zelk
