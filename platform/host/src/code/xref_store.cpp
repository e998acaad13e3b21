#include "code/xref_store.h"

#include <algorithm>
#include <cstring>

namespace zelk::code {

uint32_t ByteBlocks::allocate(size_t size) {
  const size_t granules = size / kGranule;
  if (granules < free_.size() && !free_[granules].empty()) {
    const uint32_t handle = free_[granules].back();
    free_[granules].pop_back();
    return handle;
  }
  if (kSlabSize - used_ < size) {
    // The slab's tail serves a block of its size later.
    if (used_ < kSlabSize) release(uint32_t(((slabs_.size() - 1) << 14 | used_ / kGranule) + 1), kSlabSize - used_);
    slabs_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kSlabSize));
    used_ = 0;
  }
  const uint32_t handle = uint32_t(((slabs_.size() - 1) << 14 | used_ / kGranule) + 1);
  used_ += size;
  return handle;
}

void ByteBlocks::release(uint32_t handle, size_t size) {
  const size_t granules = size / kGranule;
  if (granules >= free_.size()) free_.resize(granules + 1);
  free_[granules].push_back(handle);
}

void ByteBlocks::clear() {
  slabs_.clear();
  used_ = kSlabSize;
  free_.clear();
}

namespace {

constexpr uint8_t type_code(uint8_t type) {
  switch (type) {
    case HOST_XREF_CALL: return 0;
    case HOST_XREF_JUMP: return 1;
    case HOST_XREF_OFFSET: return 2;
    case HOST_XREF_READ: return 3;
    case HOST_XREF_WRITE: return 4;
    default: return 5;
  }
}

int delta_bytes(uint32_t v) { return v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4; }

// A bucket's size sits in its first two bytes.
uint16_t stored_size(const uint8_t* block) {
  uint16_t n;
  std::memcpy(&n, block, 2);
  return n;
}

}  // namespace

void XrefStore::clear() {
  groups_.clear();
  last_ = nullptr;
  blocks_.clear();
  wide_.clear();
  size_ = 0;
}

const XrefStore::Group* XrefStore::group(uint32_t high) const {
  if (last_ && last_high_ == high) return last_;
  auto it = groups_.find(high);
  if (it == groups_.end()) return nullptr;
  last_ = &it->second;
  last_high_ = high;
  return last_;
}

XrefStore::Group& XrefStore::make_group(uint32_t high) {
  if (Group* g = group(high)) return *g;
  Group* g = &groups_[high];
  last_ = g;
  last_high_ = high;
  return *g;
}

bool XrefStore::bucket_bytes(address_t first, const uint8_t*& p, const uint8_t*& end) const {
  const Group* g = group(first >> 16);
  if (!g) return false;
  const uint32_t handle = g->blocks[(first >> 8) & 0xFF];
  if (!handle) return false;
  const uint8_t* block = blocks_.at(handle);
  p = block + 2;
  end = p + stored_size(block);
  return true;
}

// Room grows in steps of an eighth (at least 8 bytes): little unused, few moves.
size_t XrefStore::room_for(size_t bytes) {
  size_t step = ByteBlocks::kGranule;
  while (step * 16 <= bytes) step *= 2;
  return (bytes + step - 1) / step * step;
}

void XrefStore::decode(uint32_t handle, address_t base, std::vector<Item>& items) const {
  items.clear();
  const uint8_t* block = blocks_.at(handle);
  const uint8_t* p = block + 2;
  const uint8_t* end = p + stored_size(block);
  while (p < end) {
    const uint8_t low = *p++;
    if (*p == kLengthTag) p += 3;
    address_t second = 0;
    for (bool head = true;; head = false) {
      const uint8_t tag = *p++;
      if ((tag & 7) == kWideCode) {
        items.push_back({0, low, 0, true});
        break;
      }
      const uint8_t kind = kind_of(tag, p);
      const uint32_t delta = read_delta(tag, p);
      second = head ? address_t(base + low + unzigzag(delta)) : address_t(second + delta);
      items.push_back({second, low, kind, false});
      if (!(tag & kMore)) break;
    }
  }
}

void XrefStore::store(uint32_t& handle) {
  const size_t old_room = handle ? room_for(size_t(stored_size(blocks_.at(handle))) + 2) : 0;
  if (items_.empty()) {
    if (handle) blocks_.release(handle, old_room);
    handle = 0;
    return;
  }
  bytes_.assign(2, 0);
  size_t run_length_at = 0;  // of the length tag of the run being written
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& it = items_[i];
    const bool head = i == 0 || items_[i - 1].low != it.low;
    const bool more = i + 1 < items_.size() && items_[i + 1].low == it.low;
    if (head) {
      bytes_.push_back(it.low);
      size_t count = 1;
      while (i + count < items_.size() && items_[i + count].low == it.low) ++count;
      if (count >= kLengthFrom) {
        run_length_at = bytes_.size();
        bytes_.insert(bytes_.end(), {kLengthTag, 0, 0});
      }
    }
    if (it.wide) {
      bytes_.push_back(kWideCode);
      continue;
    }
    const uint8_t type = it.kind & ~kUser;
    const uint8_t code = type_code(type);
    const uint32_t delta = head ? zigzag(it.second - (base_ + it.low)) : it.second - items_[i - 1].second;
    const int n = delta_bytes(delta);
    bytes_.push_back(uint8_t(code | (it.kind & kUser ? kUserBit : 0) | (n - 1) << 4 | (more ? kMore : 0)));
    if (code == kTypeCode) bytes_.push_back(type);
    for (int b = 0; b < n; ++b) bytes_.push_back(uint8_t(delta >> (8 * b)));
    if (!more && run_length_at) {
      const size_t length = bytes_.size() - run_length_at - 3;
      bytes_[run_length_at + 1] = uint8_t(length);
      bytes_[run_length_at + 2] = uint8_t(length >> 8);
      run_length_at = 0;
    }
  }
  const uint16_t size = uint16_t(bytes_.size() - 2);
  std::memcpy(bytes_.data(), &size, 2);
  const size_t room = room_for(bytes_.size());
  if (room != old_room) {
    if (handle) blocks_.release(handle, old_room);
    handle = blocks_.allocate(room);
  }
  std::memcpy(blocks_.at(handle), bytes_.data(), bytes_.size());
}

size_t XrefStore::position(uint8_t low, address_t second) const {
  return std::lower_bound(items_.begin(), items_.end(), std::pair{low, second},
                          [](const Item& a, const std::pair<uint8_t, address_t>& b) {
                            return a.low != b.first ? a.low < b.first : !a.wide && a.second < b.second;
                          }) -
         items_.begin();
}

// The records of low leave the bucket for wide_; one wide item stands for them.
void XrefStore::move_out(address_t first, uint8_t low) {
  const size_t begin = position(low, 0);
  size_t end = begin;
  Wide& w = wide_[first];
  for (; end < items_.size() && items_[end].low == low; ++end) w.insert({items_[end].second, items_[end].kind});
  items_.erase(items_.begin() + begin + 1, items_.begin() + end);
  items_[begin] = {0, low, 0, true};
}

std::pair<uint8_t, bool> XrefStore::insert(address_t first, address_t second, uint8_t kind) {
  uint32_t& handle = make_group(first >> 16).blocks[(first >> 8) & 0xFF];
  load(handle, first & ~0xFFu);
  const uint8_t low = uint8_t(first);
  const size_t at = position(low, second);
  if (at < items_.size() && items_[at].low == low) {
    if (items_[at].wide) {
      auto [rec, inserted] = wide_.at(first).insert({second, kind});
      if (inserted) ++size_;
      return {rec->kind, inserted};
    }
    if (items_[at].second == second) return {items_[at].kind, false};
  }
  items_.insert(items_.begin() + at, {second, low, kind, false});
  ++size_;
  const size_t begin = position(low, 0);
  size_t count = 0;
  while (begin + count < items_.size() && items_[begin + count].low == low) ++count;
  if (count > kWideAfter) move_out(first, low);
  store(handle);
  return {kind, true};
}

void XrefStore::set_kind(address_t first, address_t second, uint8_t kind) {
  Group* g = group(first >> 16);
  if (!g) return;
  uint32_t& handle = g->blocks[(first >> 8) & 0xFF];
  if (!handle) return;
  load(handle, first & ~0xFFu);
  const uint8_t low = uint8_t(first);
  const size_t at = position(low, second);
  if (at == items_.size() || items_[at].low != low) return;
  if (items_[at].wide) {
    if (WideRec* r = wide_.at(first).get(second)) r->kind = kind;
    return;
  }
  if (items_[at].second != second) return;
  items_[at].kind = kind;
  store(handle);
}

bool XrefStore::erase(address_t first, address_t second) {
  Group* g = group(first >> 16);
  if (!g) return false;
  uint32_t& handle = g->blocks[(first >> 8) & 0xFF];
  if (!handle) return false;
  load(handle, first & ~0xFFu);
  const uint8_t low = uint8_t(first);
  const size_t at = position(low, second);
  if (at == items_.size() || items_[at].low != low) return false;
  if (items_[at].wide) {
    auto w = wide_.find(first);
    if (!w->second.erase(second)) return false;
    --size_;
    if (!w->second.empty()) return true;
    wide_.erase(w);
  } else {
    if (items_[at].second != second) return false;
    --size_;
  }
  items_.erase(items_.begin() + at);
  store(handle);
  return true;
}

bool XrefStore::has(address_t first) const {
  return !walk(first, 0, [](address_t, uint8_t, bool) { return false; });
}

void XrefStore::erase_analysis_in(uint32_t bucket, address_t start, uint64_t end) {
  gone_.clear();
  uint32_t& handle = group(bucket >> 8)->blocks[bucket & 0xFF];
  const uint64_t base = uint64_t(bucket) << 8;
  // The analysis clears the addresses of each instruction it does: mostly none of them has
  // records, and the bucket is left as it is.
  const uint8_t* block = blocks_.at(handle);
  const uint8_t* const stop = block + 2 + stored_size(block);
  bool any = false;
  for (const uint8_t* p = block + 2; p < stop && !any; p = skip_run(p + 1)) {
    const uint64_t first = base + *p;
    if (first >= end) return;
    any = first >= start;
  }
  if (!any) return;
  load(handle, bucket << 8);
  size_t kept = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    Item it = items_[i];
    const uint64_t first = base + it.low;
    if (first >= start && first < end) {
      if (it.wide) {
        Wide& w = wide_.at(address_t(first));
        for (auto r = w.begin(); r != w.end();) {
          if (r->kind & kUser) {
            ++r;
            continue;
          }
          gone_.push_back({address_t(first), address_t(r->second)});
          r = w.erase(r);
          --size_;
        }
        if (w.empty()) {
          wide_.erase(address_t(first));
          continue;
        }
      } else if (!(it.kind & kUser)) {
        gone_.push_back({address_t(first), it.second});
        --size_;
        continue;
      }
    }
    items_[kept++] = it;
  }
  if (gone_.empty()) return;
  items_.resize(kept);
  store(handle);
}

}  // namespace zelk::code
