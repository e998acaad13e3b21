/*
 * Stores references as delta-coded byte strings, one block for 256 neighbouring first addresses,
 * and edits them with as little re-coding as possible. An insert finds its run with find_run and
 * tries insert_in_place; when that declines, the run is decoded to items_, changed there and
 * encoded again, which is also how set_kind and erase work. Changes to a bucket's bytes end in
 * splice, which may move the block and then updates the handle it was given. items_, base_ and
 * bytes_ are scratch shared by these steps, so one change must finish before another starts. mark_
 * remembers a run's offset and has to be dropped when a change could shift it.
 */
#include "code/xref_store.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace zelk::code {

// Looks for a released block of exactly this size, then cuts from the last slab; larger blocks are
// not split. The contents are undefined, so the caller must write them.
uint32_t ByteBlocks::allocate(size_t size) {
  const size_t granules = size / kGranule;
  if (granules < free_.size() && !free_[granules].empty()) {
    const uint32_t handle = free_[granules].back();
    free_[granules].pop_back();
    return handle;
  }
  // used_ equals kSlabSize while there is no slab, so the first call opens one and skips the tail,
  // for which no slab index would exist.
  if (kSlabSize - used_ < size) {
    // The slab's tail serves a block of its size later.
    if (used_ < kSlabSize) release(uint32_t(((slabs_.size() - 1) << 14 | used_ / kGranule) + 1), kSlabSize - used_);
    slabs_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kSlabSize));
    used_ = 0;
  }
  // A slab has 65536 / 4 = 16384 granules, so the low 14 bits hold the granule and the rest the
  // slab. Slab 1 with 8 bytes used gives (16384 | 2) + 1 = 16387; the added 1 keeps 0 free for
  // "none".
  const uint32_t handle = uint32_t(((slabs_.size() - 1) << 14 | used_ / kGranule) + 1);
  used_ += size;
  return handle;
}

// The block does not record its size, so the caller must pass the one it was allocated with: 12
// bytes go to list 3.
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

// Codes 0 to 4 must match the order of kTypes in kind_of. Any other type gets 5, which makes
// put_record write the type out as a byte.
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

// A delta of 0 still takes one byte, and 0x100 is the first to take two.
int delta_bytes(uint32_t v) { return v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4; }

// A bucket's size sits in its first two bytes.
uint16_t stored_size(const uint8_t* block) { return uint16_t(block[0] | block[1] << 8); }

}  // namespace

// last_ points into groups_ and mark_ into a bucket's bytes, so both must go with them.
void XrefStore::clear() {
  groups_.clear();
  last_ = nullptr;
  blocks_.clear();
  wide_.clear();
  size_ = 0;
  mark_ = {};
}

// A miss leaves the remembered group as it was. The pointer can be kept because std::map does not
// move its elements when others are added.
const XrefStore::Group* XrefStore::find_group(uint32_t high) const {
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

// Room grows in steps of a sixteenth to an eighth (at least 4 bytes): little unused, and
// the sizes stay few, so a released room soon serves another bucket.
size_t XrefStore::room_for(size_t bytes) {
  // For 50 bytes the step stays 4 and the room is 52; for 100 it is 8 and the room is 104. The
  // room is not stored anywhere: splice computes it again from the bucket's size, so equal sizes
  // must give equal rooms.
  size_t step = ByteBlocks::kGranule;
  while (step * 16 <= bytes) step *= 2;
  return (bytes + step - 1) / step * step;
}

// The outer loop takes one first address a turn, the inner one its records. The end is tested just
// between runs, so p must be at the start of a run and end at the end of one.
void XrefStore::decode(const uint8_t* p, const uint8_t* end, address_t base, std::vector<Item>& items) {
  items.clear();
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
      // The type byte, if present, comes before the delta, and both calls advance p, so their
      // order matters.
      const uint8_t kind = kind_of(tag, p);
      const uint32_t delta = read_delta(tag, p);
      // The sums wrap at 32 bits. A reference from 0x401010 back to 0x401000 is -16, stored as
      // zigzag 31, one byte.
      second = head ? address_t(base + low + unzigzag(delta)) : address_t(second + delta);
      items.push_back({second, low, kind, false});
      if (!(tag & kMore)) break;
    }
  }
}

void XrefStore::decode(uint32_t handle, address_t base, std::vector<Item>& items) const {
  const uint8_t* block = blocks_.at(handle);
  decode(block + 2, block + 2 + stored_size(block), base, items);
}

// Advances o past at most 6 bytes: tag, type and four delta bytes. An analysis call with delta
// 0x1234 and a successor becomes 0x50 0x34 0x12.
void XrefStore::put_record(uint8_t*& o, uint8_t kind, uint32_t delta, bool more) {
  const uint8_t type = kind & ~kUser;
  const uint8_t code = type_code(type);
  const int n = delta_bytes(delta);
  *o++ = uint8_t(code | (kind & kUser ? kUserBit : 0) | (n - 1) << 4 | (more ? kMore : 0));
  if (code == kTypeCode) *o++ = type;
  for (int b = 0; b < n; ++b) *o++ = uint8_t(delta >> (8 * b));
}

// Appends to out. The items must be in order of low byte and then second address, with a wide item
// alone for its low byte, since runs are recognised by comparing neighbours.
void XrefStore::encode(const std::vector<Item>& items, address_t base, std::vector<uint8_t>& out) {
  // At most a low byte, a length tag and 6 bytes an item.
  const size_t start = out.size();
  out.resize(start + items.size() * 10);
  uint8_t* o = out.data() + start;
  uint8_t* run_length = nullptr;  // the length tag of the run being written
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    const bool head = i == 0 || items[i - 1].low != it.low;
    const bool more = i + 1 < items.size() && items[i + 1].low == it.low;
    if (head) {
      *o++ = it.low;
      // In sorted items, an equal low byte three places on proves a run of at least four. The
      // tag's 3 bytes are reserved now and filled when the run ends and its length is known.
      if (i + kLengthFrom <= items.size() && items[i + kLengthFrom - 1].low == it.low) {
        run_length = o;
        o += 3;
      }
    }
    if (it.wide) {
      *o++ = kWideCode;
      continue;
    }
    put_record(o, it.kind, head ? zigzag(it.second - (base + it.low)) : it.second - items[i - 1].second, more);
    if (!more && run_length) {
      // The tag's own 3 bytes are not counted, as skip_run adds them itself. A run of 255 records
      // takes at most 255 * 6 = 1530 bytes, which fits the two length bytes.
      const size_t length = o - run_length - 3;
      run_length[0] = kLengthTag;
      run_length[1] = uint8_t(length);
      run_length[2] = uint8_t(length >> 8);
      run_length = nullptr;
    }
  }
  out.resize(o - out.data());
}

// Needs base_ as load set it. With no items left, the whole string is replaced by nothing and the
// block is freed.
void XrefStore::store(uint32_t& handle) {
  bytes_.clear();
  encode(items_, base_, bytes_);
  const size_t old_size = handle ? stored_size(blocks_.at(handle)) : 0;
  splice(handle, 0, old_size);
}

// The offsets count from behind the two size bytes, and they hold only until the bucket's bytes
// change.
XrefStore::Run XrefStore::find_run(uint32_t handle, address_t first) const {
  const uint8_t* block = blocks_.at(handle);
  const uint8_t* const data = block + 2;
  const uint8_t* const end = data + stored_size(block);
  const uint32_t bucket = first >> 8;
  const uint8_t low = uint8_t(first);
  // Past the last run: the analysis adds in address order.
  if (mark_.known && mark_.bucket == bucket && mark_.last && mark_.low < low)
    return {size_t(end - data), size_t(end - data), false};
  // Starts at the marked run when that is not past low, otherwise at the first. The mark is then
  // moved to the run found or, failing that, to the last one passed, and it notes whether anything
  // follows.
  const uint8_t* p = search_from(bucket, data, low);
  const uint8_t* before = nullptr;  // the last run passed
  for (; p < end && *p < low; p = skip_run(p + 1)) before = p;
  const size_t at = p - data;
  if (p < end && *p == low) {
    const uint8_t* const past = skip_run(p + 1);
    mark(bucket, data, p, past == end);
    return {at, size_t(past - data), true};
  }
  if (before) mark(bucket, data, before, p == end);
  return {at, at, false};
}

void XrefStore::load_run(uint32_t handle, const Run& run, address_t base) {
  base_ = base;
  const uint8_t* data = blocks_.at(handle) + 2;
  decode(data + run.begin, data + run.end, base, items_);
}

void XrefStore::store_run(uint32_t& handle, const Run& run) {
  bytes_.clear();
  encode(items_, base_, bytes_);
  splice(handle, run.begin, run.end);
}

// Replaces a piece of the bucket by bytes_. Growing from 20 to 23 bytes changes the room from
// room_for(22) = 24 to room_for(25) = 28, so the block moves; within the same room just the tail
// shifts. Pointers into the old block must not be used afterwards.
void XrefStore::splice(uint32_t& handle, size_t begin, size_t end) {
  uint8_t* block = handle ? blocks_.at(handle) : nullptr;
  const size_t old_size = block ? stored_size(block) : 0;
  const size_t size = old_size - (end - begin) + bytes_.size();
  const size_t old_room = block ? room_for(old_size + 2) : 0;
  // An empty bucket has no block; handle 0 stands for it.
  if (size == 0) {
    if (block) blocks_.release(handle, old_room);
    handle = 0;
    return;
  }
  const size_t room = room_for(size + 2);
  if (room == old_room) {
    // The tail goes first, because the new bytes may cover its old place. Source and target can
    // overlap, hence memmove.
    std::memmove(block + 2 + begin + bytes_.size(), block + 2 + end, old_size - end);
  } else {
    // The old block is released after the copy, so the new one is a different block. Opening a
    // slab here does not disturb block, since existing slabs stay where they are.
    const uint32_t moved = blocks_.allocate(room);
    uint8_t* fresh = blocks_.at(moved);
    if (block) {
      std::memcpy(fresh + 2, block + 2, begin);
      std::memcpy(fresh + 2 + begin + bytes_.size(), block + 2 + end, old_size - end);
      blocks_.release(handle, old_room);
    }
    handle = moved;
    block = fresh;
  }
  if (!bytes_.empty()) std::memcpy(block + 2 + begin, bytes_.data(), bytes_.size());
  block[0] = uint8_t(size);
  block[1] = uint8_t(size >> 8);
}

// A wide item is not below any second address, so a search for its low byte stops at it whatever
// second is. Callers must test wide before they compare second.
size_t XrefStore::position(uint8_t low, address_t second) const {
  return std::lower_bound(items_.begin(), items_.end(), std::pair{low, second},
                          [](const Item& a, const std::pair<uint8_t, address_t>& b) {
                            return a.low != b.first ? a.low < b.first : !a.wide && a.second < b.second;
                          }) -
         items_.begin();
}

// The records of low leave the bucket for wide_; one wide item stands for them.
void XrefStore::move_out(address_t first, uint8_t low) {
  // low must have records in items_: its first item is overwritten by the wide one and the others
  // are erased. size_ stays, as the records just change their home.
  const size_t begin = position(low, 0);
  size_t end = begin;
  Wide& w = wide_[first];
  for (; end < items_.size() && items_[end].low == low; ++end) w.insert({items_[end].second, items_[end].kind});
  items_.erase(items_.begin() + begin + 1, items_.begin() + end);
  items_[begin] = {0, low, 0, true};
}

// Each turn replaces the run with the most records, the lowest address winning a tie, by a wide
// item of 2 bytes. This ends: 256 wide items take 512 bytes, well within the budget.
void XrefStore::fit_budget(uint32_t& handle, address_t base) {
  load(handle, base);
  for (;;) {
    bytes_.clear();
    encode(items_, base, bytes_);
    if (bytes_.size() <= kBucketBudget) break;
    uint8_t largest = 0;
    size_t most = 0;
    for (size_t i = 0, n = 0; i < items_.size(); ++i) {
      n = i > 0 && items_[i - 1].low == items_[i].low ? n + 1 : 1;
      if (!items_[i].wide && n > most) {
        most = n;
        largest = items_[i].low;
      }
    }
    move_out(base | largest, largest);
  }
  store(handle);
}

// Most inserts add a first address of its own or a record among a few: the bytes of one or
// two records are written in place. The others (a run growing a length tag or leaving for
// wide_) re-code the run; nullopt then.
std::optional<std::pair<uint8_t, bool>> XrefStore::insert_in_place(uint32_t& handle, const Run& run,
                                                                    address_t first, address_t second,
                                                                    uint8_t kind) {
  uint8_t* const data = handle ? blocks_.at(handle) + 2 : nullptr;
  // Room for the larger case, two records of 6 bytes each; a new run needs 7.
  bytes_.resize(2 * 7);
  uint8_t* o = bytes_.data();
  size_t begin = run.begin, end = run.begin;  // the bytes replaced
  uint8_t* length = nullptr;                  // of the run's length tag
  if (!run.found) {
    *o++ = uint8_t(first);
    put_record(o, kind, zigzag(second - first), false);
  } else {
    const uint8_t* p = data + run.begin + 1;
    if (*p == kLengthTag) {
      length = data + run.begin + 1;
      p += 3;
    }
    // The records are in wide_, so the bucket's bytes have no place for this one.
    if ((*p & 7) == kWideCode) return std::nullopt;
    const uint8_t* const records = p;
    const uint8_t* const stop = data + run.end;
    size_t count = 0;
    address_t before = 0, last = 0;
    const uint8_t* at = nullptr;  // the record the new one goes before
    const uint8_t* at_end = nullptr;
    const uint8_t* last_tag = nullptr;
    address_t at_second = 0;
    uint8_t at_kind = 0;
    bool at_more = false;
    for (bool head = true; p < stop; head = false) {
      const uint8_t* const rec = p;
      const uint8_t tag = *p++;
      const uint8_t k = kind_of(tag, p);
      const uint32_t delta = read_delta(tag, p);
      const address_t s = head ? address_t(first + unzigzag(delta)) : address_t(last + delta);
      // Nothing has been written yet, so a record already there leaves the bucket as it was.
      if (s == second) return std::pair{k, false};
      // Just the first record past the new one is noted; the loop goes on for the count and for
      // duplicates.
      if (s > second && !at) {
        at = rec;
        at_end = p;
        at_second = s;
        at_kind = k;
        at_more = (tag & kMore) != 0;
        before = last;
      }
      last = s;
      last_tag = rec;
      ++count;
    }
    // An untagged run of 3 would reach 4 and need a length tag, and one of 255 would have to move
    // out. A tagged run between those limits is handled here.
    if (count + 1 > kWideAfter || (!length && count + 1 >= kLengthFrom)) return std::nullopt;
    if (!at) {
      // Past the last record: that one gets a successor.
      data[last_tag - data] |= kMore;
      put_record(o, kind, second - last, false);
      begin = end = run.end;
    } else {
      // The record behind the new one is written again, because its delta now counts from the new
      // second. Between 0x100 and 0x180, adding 0x140 turns the one delta 0x80 into 0x40 and 0x40.
      // A new head is measured from first instead, and the old head loses its zigzag form.
      const bool new_head = at == records;
      put_record(o, kind, new_head ? zigzag(second - first) : second - before, true);
      put_record(o, at_kind, at_second - second, at_more);
      begin = at - data;
      end = at_end - data;
    }
  }
  bytes_.resize(o - bytes_.data());
  // Must come before splice, since length points into the present block and splice may move the
  // bucket.
  if (length) {
    const size_t grown = (length[1] | length[2] << 8) + bytes_.size() - (end - begin);
    length[1] = uint8_t(grown);
    length[2] = uint8_t(grown >> 8);
  }
  splice(handle, begin, end);
  ++size_;
  return std::pair{kind, true};
}

std::pair<uint8_t, bool> XrefStore::insert(address_t first, address_t second, uint8_t kind) {
  uint32_t& handle = make_group(first >> 16).blocks[(first >> 8) & 0xFF];
  const uint8_t low = uint8_t(first);
  const Run run = handle ? find_run(handle, first) : Run{};
  // Taken before the change, while run.end can still be compared with the old size. A new bucket
  // compares 0 with 0 and counts as last.
  const bool last = run.end == (handle ? stored_size(blocks_.at(handle)) : 0);
  if (auto done = insert_in_place(handle, run, first, second, kind)) {
    // A duplicate changed no bytes, so the mark that find_run left still holds.
    if (done->second) settle(handle, first, run, last);
    return *done;
  }
  if (run.found) {
    load_run(handle, run, first & ~0xFFu);
  } else {
    base_ = first & ~0xFFu;
    items_.clear();
  }
  const size_t at = position(low, second);
  if (at < items_.size()) {
    // The record goes to the sorted container and the bucket's bytes stay as they are, so neither
    // store_run nor settle is needed.
    if (items_[at].wide) {
      auto [rec, inserted] = wide_.at(first).insert({second, kind});
      if (inserted) ++size_;
      return {rec->kind, inserted};
    }
    if (items_[at].second == second) return {items_[at].kind, false};
  }
  items_.insert(items_.begin() + at, {second, low, kind, false});
  ++size_;
  // items_ holds this one run, so its size is the record count: the 256th record sends them all to
  // wide_.
  if (items_.size() > kWideAfter) move_out(first, low);
  store_run(handle, run);
  settle(handle, first, run, last);
  return {kind, true};
}

void XrefStore::settle(uint32_t& handle, address_t first, const Run& run, bool last) {
  // Checked after the write, so a bucket may exceed its budget for a moment. fit_budget re-codes
  // the whole bucket, which makes run.begin useless.
  if (stored_size(blocks_.at(handle)) > kBucketBudget) {
    fit_budget(handle, first & ~0xFFu);
    forget_mark(first >> 8);
  } else {
    // The run starts where it was looked for; the bytes before it stayed.
    mark_ = {first >> 8, uint32_t(run.begin), uint8_t(first), true, last};
  }
}

// Does nothing when the record is not there.
void XrefStore::set_kind(address_t first, address_t second, uint8_t kind) {
  Group* g = group(first >> 16);
  if (!g) return;
  uint32_t& handle = g->blocks[(first >> 8) & 0xFF];
  if (!handle) return;
  const Run run = find_run(handle, first);
  if (!run.found) return;
  load_run(handle, run, first & ~0xFFu);
  const size_t at = position(uint8_t(first), second);
  if (at == items_.size()) return;
  // The kind is changed in the container; the bucket holds no kind for it.
  if (items_[at].wide) {
    if (WideRec* r = wide_.at(first).get(second)) r->kind = kind;
    return;
  }
  if (items_[at].second != second) return;
  items_[at].kind = kind;
  // A type without a code of its own takes an extra byte, so the run may change its length.
  forget_mark(first >> 8);
  store_run(handle, run);
}

bool XrefStore::erase(address_t first, address_t second) {
  Group* g = group(first >> 16);
  if (!g) return false;
  uint32_t& handle = g->blocks[(first >> 8) & 0xFF];
  if (!handle) return false;
  const Run run = find_run(handle, first);
  if (!run.found) return false;
  load_run(handle, run, first & ~0xFFu);
  const size_t at = position(uint8_t(first), second);
  if (at == items_.size()) return false;
  // The bucket changes only when the last record of the container goes; then the wide item must go
  // too, as lookups expect an entry in wide_ behind it.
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
  // Encoding works out the next record's delta afresh. If this was the run's one item, nothing is
  // written for it, and a bucket left empty is freed.
  items_.erase(items_.begin() + at);
  forget_mark(first >> 8);
  store_run(handle, run);
  return true;
}

// The callback stops at the first record, so walk returns false exactly when there is one.
bool XrefStore::has(address_t first) const {
  return !walk(first, 0, [](address_t, uint8_t, bool) { return false; });
}

bool XrefStore::any_in(address_t start, uint64_t end) const {
  // A bucket whose first record at or after start lies at or past end is the range's last.
  return find_bucket_in(start, end, [&](uint32_t bucket, uint32_t handle) {
    const uint64_t base = uint64_t(bucket) << 8;
    const uint8_t* block = blocks_.at(handle);
    const uint8_t* const data = block + 2;
    const uint8_t* const stop = data + stored_size(block);
    // The bucket's last run often settles it without a walk. If it lies at or past end, an earlier
    // run may still be in the range, so the search goes on.
    if (mark_.known && mark_.bucket == bucket && mark_.last) {
      const uint64_t tail = base + mark_.low;
      if (start > tail) return false;  // the bucket's records all come before start
      if (tail < end) return true;
    }
    // A range that began in an earlier bucket searches this one from low byte 0.
    const uint8_t* p = search_from(bucket, data, start > base ? uint8_t(start - base) : 0);
    const uint8_t* before = nullptr;  // the last run passed
    for (; p < stop && base + *p < start; p = skip_run(p + 1)) before = p;
    if (before) mark(bucket, data, before, p == stop);
    return p < stop && base + *p < end;
  });
}

void XrefStore::erase_analysis_in(uint32_t bucket, address_t start, uint64_t end) {
  // Cleared before the early return, because erase_analysis reads gone_ after each call. The group
  // exists, as the caller has just found the bucket in it.
  gone_.clear();
  uint32_t& handle = group(bucket >> 8)->blocks[bucket & 0xFF];
  // The check below is cut to this bucket: for [0x4010F0, 0x401210) and bucket 0x4011 it asks
  // about [0x401100, 0x401200). The sums are 64-bit so that the last bucket's end, 0x100000000,
  // does not wrap.
  const uint64_t base = uint64_t(bucket) << 8;
  // The analysis clears the addresses of each instruction it does: mostly none of them has
  // records, and the bucket is left as it is.
  if (!any_in(address_t(std::max<uint64_t>(start, base)), std::min<uint64_t>(end, base + 0x100))) return;
  load(handle, bucket << 8);
  // Items that stay are moved down in place; kept does not pass i, so no unread item is
  // overwritten.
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
        // With no user record left, the container and its wide item go together.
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
  // Just user records were in the range, so the stored bytes are still right and the mark holds.
  if (gone_.empty()) return;
  items_.resize(kept);
  forget_mark(bucket);
  store(handle);
}

}  // namespace zelk::code
