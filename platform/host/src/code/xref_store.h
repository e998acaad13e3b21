// The references of one direction: for each first address its second addresses, each with
// a kind byte (type | kUser), in order of (first, second). XrefTable keeps two: from -> to
// and to -> from.
//
// Millions of references, each kept twice. Most go from an instruction to a near address
// and most addresses have one or two, so the records of 256 neighbouring first addresses
// (a bucket) are one delta-coded byte string: about 3.5 bytes a record where a sorted
// array of fixed records takes 7 and more. A lookup goes straight to its bucket (a table of
// 256 bucket handles for each 64 KiB of addresses) and decodes the few records before the
// address asked; nothing is searched, and the records of an address with many (a function
// called from everywhere) are stepped over at once. A bucket over its budget of bytes, or
// an address with very many records, moves the largest to a sorted container of their
// own: a change re-codes the records of its first address, and those stay few whatever
// the input.
//
// Bucket bytes, by first address: [low byte of first] then its records, each
//   tag (bits 0-2 kind code, 3 user, 4-5 delta bytes - 1, 6 another record follows),
//   the type when the code says it is written out, and the delta (little-endian): the
//   first record's second minus the first address (zigzag, so near below is short too),
//   the others' second minus the one before (seconds ascend).
// A first address with many records has a tag of code kLengthTag and their size in bytes
// first; one moved out has a single tag of code kWideCode and nothing else.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/sorted_pages.h"
#include "zelk/host_code.h"

namespace zelk::code {

// Byte blocks of sizes in steps of 4 bytes, carved out of 64 KiB slabs and named by a
// 32-bit handle (0: none). A released block is reused for the next block of its size:
// buckets grow a few bytes at a time and their old blocks feed the buckets behind them.
class ZELK_HOST_API ByteBlocks {
 public:
  static constexpr size_t kSlabSize = size_t(1) << 16;
  static constexpr size_t kGranule = 4;

  // size: a multiple of kGranule, at most kSlabSize.
  uint32_t allocate(size_t size);
  void release(uint32_t handle, size_t size);
  uint8_t* at(uint32_t handle) { return slabs_[(handle - 1) >> 14].get() + ((handle - 1) & 0x3FFF) * kGranule; }
  const uint8_t* at(uint32_t handle) const { return const_cast<ByteBlocks*>(this)->at(handle); }
  void clear();

 private:
  std::vector<std::unique_ptr<uint8_t[]>> slabs_;
  size_t used_ = kSlabSize;                    // of the last slab
  std::vector<std::vector<uint32_t>> free_;  // released handles by size in granules
};

class ZELK_HOST_API XrefStore {
 public:
  static constexpr uint8_t kUser = 0x80;

  void clear();
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

  // The kind of the record in the store and whether the call added it (a record already
  // there keeps its kind).
  std::pair<uint8_t, bool> insert(address_t first, address_t second, uint8_t kind);
  // Gives the record there the kind.
  void set_kind(address_t first, address_t second, uint8_t kind);
  bool erase(address_t first, address_t second);
  bool has(address_t first) const;
  // True when a first address of [start, end) has records.
  bool any_in(address_t start, uint64_t end) const;

  // Calls f(second, type, user) for the records of `first` from second `from` on, by
  // second, while f returns true; false when f stopped the walk. f must not change the store.
  template <class F>
  bool walk(address_t first, address_t from, F&& f) const {
    const uint8_t* data = nullptr;
    const uint8_t* end = nullptr;
    if (!bucket_bytes(first, data, end)) return true;
    const uint32_t bucket = first >> 8;
    const uint8_t low = uint8_t(first);
    const uint8_t* p = search_from(bucket, data, low);
    const uint8_t* before = nullptr;  // the last run passed
    for (; p < end && *p < low; p = skip_run(p + 1)) before = p;
    if (p == end || *p > low) {
      if (before) mark(bucket, data, before, p == end);
      return true;
    }
    mark(bucket, data, p, false);
    if (*++p == kLengthTag) p += 3;
    address_t second = first;
    for (bool head = true;; head = false) {
      const uint8_t tag = *p++;
      if ((tag & 7) == kWideCode) return walk_wide(first, from, f);
      const uint8_t kind = kind_of(tag, p);
      const uint32_t delta = read_delta(tag, p);
      second = head ? address_t(first + unzigzag(delta)) : address_t(second + delta);
      if (second >= from && !f(second, uint8_t(kind & ~kUser), (kind & kUser) != 0)) return false;
      if (!(tag & kMore)) return true;
    }
  }

  // Erases the records whose kind lacks kUser and whose first address is in [start, end);
  // dropped(first, second) for each, by (first, second).
  template <class F>
  void erase_analysis(address_t start, uint64_t end, F&& dropped) {
    find_bucket_in(start, end, [&](uint32_t bucket, uint32_t) {
      erase_analysis_in(bucket, start, end);
      for (const auto& [first, second] : gone_) dropped(first, second);
      return false;
    });
  }

  // Calls f(first, second, type, user) for every record, by (first, second).
  template <class F>
  void each(F&& f) const {
    std::vector<Item> items;
    for (const auto& [high, g] : groups_)
      for (uint32_t b = 0; b < 256; ++b) {
        if (!g.blocks[b]) continue;
        const uint32_t base = high << 16 | b << 8;
        decode(g.blocks[b], base, items);
        for (const Item& it : items) {
          const address_t first = base | it.low;
          if (it.wide) {
            for (const WideRec& r : wide_.at(first))
              f(first, r.second, uint8_t(r.kind & ~kUser), (r.kind & kUser) != 0);
          } else {
            f(first, it.second, uint8_t(it.kind & ~kUser), (it.kind & kUser) != 0);
          }
        }
      }
  }

 private:
  static constexpr uint8_t kWideCode = 6;   // the first address's records are in wide_
  static constexpr uint8_t kTypeCode = 5;   // the type byte follows the tag
  static constexpr uint8_t kUserBit = 0x08;
  static constexpr uint8_t kMore = 0x40;
  // Before the records of a first address with many: their size in bytes (2 bytes), so a
  // lookup of its neighbours steps over them at once.
  static constexpr uint8_t kLengthTag = 7;
  static constexpr size_t kLengthFrom = 4;  // records
  // Records of one first address beyond this move to wide_ (a change re-codes them all).
  static constexpr size_t kWideAfter = 255;
  // A bucket beyond this many bytes moves its largest first addresses to wide_.
  static constexpr size_t kBucketBudget = 16 * 1024;
  // A change adds at most one first address's records (a record takes at most 6 bytes).
  static_assert(kBucketBudget + 4 + (kWideAfter + 1) * 6 + 2 <= ByteBlocks::kSlabSize);

  // A decoded record; a first address moved out is one item with `wide` set.
  struct Item {
    address_t second;
    uint8_t low;  // of the first address
    uint8_t kind;
    bool wide;
  };
  struct [[gnu::packed]] WideRec {
    address_t second;
    uint8_t kind;
  };
  struct WideKey {
    static address_t key(const WideRec& r) { return r.second; }
  };
  using Wide = SortedPages<WideRec, WideKey>;
  // The buckets of 64 KiB of first addresses, 256 addresses each.
  struct Group {
    uint32_t blocks[256] = {};
  };

  static uint8_t kind_of(uint8_t tag, const uint8_t*& p) {
    static constexpr uint8_t kTypes[5] = {HOST_XREF_CALL, HOST_XREF_JUMP, HOST_XREF_OFFSET, HOST_XREF_READ,
                                          HOST_XREF_WRITE};
    const uint8_t code = tag & 7;
    const uint8_t type = code == kTypeCode ? *p++ : kTypes[code];
    return type | (tag & kUserBit ? kUser : 0);
  }
  static uint32_t read_delta(uint8_t tag, const uint8_t*& p) {
    const int n = ((tag >> 4) & 3) + 1;
    uint32_t v = p[0];
    if (n > 1) v |= uint32_t(p[1]) << 8;
    if (n > 2) v |= uint32_t(p[2]) << 16;
    if (n > 3) v |= uint32_t(p[3]) << 24;
    p += n;
    return v;
  }
  static uint32_t unzigzag(uint32_t v) { return (v >> 1) ^ (0u - (v & 1)); }
  static uint32_t zigzag(uint32_t d) { return (d << 1) ^ uint32_t(int32_t(d) >> 31); }
  // Past the records of a first address.
  static const uint8_t* skip_run(const uint8_t* p) {
    if (*p == kLengthTag) return p + 3 + (p[1] | p[2] << 8);
    for (;;) {
      const uint8_t tag = *p++;
      if ((tag & 7) == kWideCode) return p;
      p += (tag & 7) == kTypeCode;
      p += ((tag >> 4) & 3) + 1;
      if (!(tag & kMore)) return p;
    }
  }

  // Calls found(bucket, handle) for each bucket of [start, end) that holds records, in
  // address order, until it returns true; true when it did.
  template <class F>
  bool find_bucket_in(address_t start, uint64_t end, F&& found) const {
    if (uint64_t(start) >= end) return false;
    const uint64_t last = (end - 1) >> 8;
    for (uint64_t bucket = start >> 8; bucket <= last; ++bucket) {
      const Group* g = group(uint32_t(bucket >> 8));
      if (!g) {
        bucket |= 0xFF;  // on to the next group
        continue;
      }
      const uint32_t handle = g->blocks[bucket & 0xFF];
      if (handle && found(uint32_t(bucket), handle)) return true;
    }
    return false;
  }

  template <class F>
  bool walk_wide(address_t first, address_t from, F& f) const {
    const Wide& w = wide_.at(first);
    for (auto r = w.lower_bound(from); r != w.end(); ++r)
      if (!f(r->second, uint8_t(r->kind & ~kUser), (r->kind & kUser) != 0)) return false;
    return true;
  }

  // The group of a high half; nullptr when it has none. Lookups come in runs within one
  // group (the instructions of a function), so the group found last is tried first.
  const Group* group(uint32_t high) const {
    if (last_ && last_high_ == high) return last_;
    return find_group(high);
  }
  Group* group(uint32_t high) { return const_cast<Group*>(std::as_const(*this).group(high)); }
  const Group* find_group(uint32_t high) const;
  Group& make_group(uint32_t high);
  // The bytes of first's bucket (its size in the first two); false when it has none.
  bool bucket_bytes(address_t first, const uint8_t*& p, const uint8_t*& end) const {
    const Group* g = group(first >> 16);
    if (!g) return false;
    const uint32_t handle = g->blocks[(first >> 8) & 0xFF];
    if (!handle) return false;
    const uint8_t* block = blocks_.at(handle);
    p = block + 2;
    end = p + (block[0] | block[1] << 8);
    return true;
  }

  // The bytes of a first address's records in its bucket, from its low byte on; where
  // they would go when it has none.
  struct Run {
    size_t begin = 0, end = 0;
    bool found = false;
  };
  static void decode(const uint8_t* p, const uint8_t* end, address_t base, std::vector<Item>& items);
  // base: the bucket's first address.
  void decode(uint32_t handle, address_t base, std::vector<Item>& items) const;
  static void encode(const std::vector<Item>& items, address_t base, std::vector<uint8_t>& out);
  static void put_record(uint8_t*& o, uint8_t kind, uint32_t delta, bool more);
  // The bucket's items into items_; store() writes them back (freeing an emptied bucket).
  void load(uint32_t handle, address_t base) {
    base_ = base;
    handle ? decode(handle, base, items_) : items_.clear();
  }
  void store(uint32_t& handle);
  // The same for one first address: a change re-codes its own records alone.
  Run find_run(uint32_t handle, address_t first) const;
  void load_run(uint32_t handle, const Run& run, address_t base);
  void store_run(uint32_t& handle, const Run& run);
  // The bucket's bytes [begin, end) become bytes_ (the bucket moving when its room changes).
  void splice(uint32_t& handle, size_t begin, size_t end);
  // items_' index of the first record of low at or past second (items_.size() if none).
  size_t position(uint8_t low, address_t second) const;
  std::optional<std::pair<uint8_t, bool>> insert_in_place(uint32_t& handle, const Run& run, address_t first,
                                                          address_t second, uint8_t kind);
  void move_out(address_t first, uint8_t low);
  // Moves the largest first addresses of the bucket (of base) out while it is over budget.
  void fit_budget(uint32_t& handle, address_t base);
  // Fills gone_ with the records erase_analysis drops from the bucket (256 addresses).
  void erase_analysis_in(uint32_t bucket, address_t start, uint64_t end);
  // After an insert changed first's bucket at run: the mark on it, the bucket within budget.
  // last: the run was the bucket's last.
  void settle(uint32_t& handle, address_t first, const Run& run, bool last);

  // Where a search for the run of low in the bucket (its bytes from data) may start.
  const uint8_t* search_from(uint32_t bucket, const uint8_t* data, uint8_t low) const {
    return mark_.known && mark_.bucket == bucket && mark_.low <= low ? data + mark_.begin : data;
  }
  void mark(uint32_t bucket, const uint8_t* data, const uint8_t* run, bool last) const {
    mark_ = {bucket, uint32_t(run - data), *run, true, last};
  }
  // A change of the bucket's bytes other than an insert moves its runs.
  void forget_mark(uint32_t bucket) {
    if (mark_.bucket == bucket) mark_.known = false;
  }

  static size_t room_for(size_t bytes);

  std::map<uint32_t, Group> groups_;  // groups stay once made (until clear)
  mutable const Group* last_ = nullptr;
  mutable uint32_t last_high_ = 0;
  ByteBlocks blocks_;
  std::map<address_t, Wide> wide_;  // the records of first addresses moved out
  // Where the run of one first address starts in its bucket's bytes, as the last insert or
  // lookup found it. Both come in address order (the instructions of a function), so the
  // next search mostly starts there instead of at the bucket's first run.
  struct Mark {
    uint32_t bucket = 0;  // first address >> 8
    uint32_t begin = 0;
    uint8_t low = 0;
    bool known = false;
    bool last = false;  // known to be the bucket's last run
  };
  mutable Mark mark_;
  size_t size_ = 0;
  // Room reused by the changes, to spare an allocation a change.
  std::vector<Item> items_;
  address_t base_ = 0;  // of the bucket in items_
  std::vector<uint8_t> bytes_;
  std::vector<std::pair<address_t, address_t>> gone_;
};

}  // namespace zelk::code
