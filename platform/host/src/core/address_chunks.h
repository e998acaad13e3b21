// An ordered map from addresses to small values, filed by the kilobyte of addresses each
// address falls in: a sorted array per kilobyte, found by indexing, not by searching.
//
// A source-lines import gives a value to each of millions of addresses, and not in address
// order: the addresses of one source line lie one per copy of the code, far apart. In pages
// found through a tree every such value costs a search of a tree that grows with the table
// and a miss in the cache per level; here the address names its array, which holds the few
// values of one kilobyte of code, so that a value costs the same however large the table is.
//
// An array holds its values, then the addresses as 16-bit offsets in its kilobyte: a value
// of 4 bytes costs 6. Arrays grow by an eighth, so little room is left unused; the arrays in
// use are marked in bitmaps, so that walks and bounds step over unused addresses a word of
// bits at a time. Ordered walks, lower_bound and erase during a walk work as with std::map;
// an iterator gives the value, and its address by key(). Inserting or erasing invalidates
// iterators and pointers into the arrays (values are copied, not nodes).
//
// A kilobyte may keep a small header of what its values share (a source file, say), so that
// each value need not hold it; it lives in the padding of the array's handle, costs nothing
// more, and starts afresh when the kilobyte empties.
//
// Given a Codec, a kilobyte that is no longer written is packed into a run of bytes, each
// value told by how it differs from the one before (an import writes a kilobyte over a short
// while and then reads it seldom): settle() packs the kilobytes not written since the last
// settle, and inserting settles on its own every kSettleEvery inserts. Writing to a packed
// kilobyte (insert, erase, a value through a mutable iterator or get()) unpacks it, in the
// same order, so iterators stay valid. Reading one unpacks it into the table's one buffer:
// a value read from a packed kilobyte, by const get() or a const iterator, is valid until
// another packed kilobyte is read. A Codec has
//   static constexpr Value kFirst;        // the value before a kilobyte's first
//   static constexpr size_t kMaxBytes;    // at most written by put()
//   static uint8_t* put(uint8_t* out, uint32_t step, const Value& before, const Value& v);
//   static const uint8_t* get(const uint8_t* in, const Value& before, uint32_t& step, Value& v);
// where step is the distance of v's offset from the one before (from 0 for the first).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "zelk/host_types.h"

namespace zelk {

struct NoChunkHeader {};
struct NoChunkCodec {};

// The small numbers of packed values: 7 bits a byte, the top bit set on all but the last.
namespace chunk_bytes {
inline uint8_t* put(uint8_t* out, uint32_t v) {
  for (; v >= 0x80; v >>= 7) *out++ = static_cast<uint8_t>(v | 0x80);
  *out++ = static_cast<uint8_t>(v);
  return out;
}
inline const uint8_t* get(const uint8_t* in, uint32_t& v) {
  v = 0;
  for (unsigned shift = 0;; shift += 7) {
    const uint8_t b = *in++;
    v |= uint32_t(b & 0x7F) << shift;
    if (b < 0x80) return in;
  }
}
// A difference of either sign, small when near zero (modulo 2^32, so any two values round-trip).
inline uint32_t zigzag(uint32_t difference) { return difference << 1 ^ (0u - (difference >> 31)); }
inline uint32_t unzigzag(uint32_t v) { return v >> 1 ^ (0u - (v & 1)); }
}  // namespace chunk_bytes

template <class Value, class Header = NoChunkHeader, class Codec = NoChunkCodec>
class AddressChunks {
  static_assert(std::is_trivially_copyable_v<Value>, "values are moved as bytes");
  static_assert(sizeof(Header) <= 4 && std::is_trivially_copyable_v<Header>, "a header fills the handle's padding");
  static constexpr unsigned kChunkBits = 10;  // a chunk: the values of 1 KB of addresses
  static constexpr unsigned kGroupBits = 10;  // a group: the chunks of 1 MB, made when first used
  static constexpr uint32_t kChunks = uint32_t(1) << (32 - kChunkBits);
  static constexpr uint32_t kPerGroup = uint32_t(1) << kGroupBits;
  static constexpr uint32_t kGroups = kChunks / kPerGroup;
  static constexpr uint32_t kOffsetMask = (uint32_t(1) << kChunkBits) - 1;
  static constexpr bool kPacks = !std::is_same_v<Codec, NoChunkCodec>;

  struct Chunk {
    std::unique_ptr<std::byte[]> bytes;  // room values, then room offsets; or, room 0, packed
    uint16_t size = 0, room = 0;
    [[no_unique_address]] Header header{};
    bool packed() const { return room == 0 && size != 0; }
    Value* values() const { return reinterpret_cast<Value*>(bytes.get()); }
    uint16_t* offsets() const { return reinterpret_cast<uint16_t*>(bytes.get() + room * sizeof(Value)); }
  };
  static_assert(sizeof(Chunk) <= 2 * sizeof(void*), "a group holds a thousand handles");
  struct Group {
    Chunk chunks[kPerGroup];
    uint64_t used[kPerGroup / 64] = {};  // a bit per chunk holding values
    uint32_t count = 0;                  // chunks holding values
    uint8_t written[kPacks ? kPerGroup : 1] = {};  // by chunk: the settle it was last written in
  };
  // A chunk's values and offsets as arrays: its own, or, packed, unpacked into the buffer.
  struct View {
    const Value* values;
    const uint16_t* offsets;
    uint32_t size;
    // The place of the first offset not below `offset`.
    uint32_t first_not_below(uint32_t offset) const {
      return static_cast<uint32_t>(std::lower_bound(offsets, offsets + size, offset) - offsets);
    }
    uint32_t first_above(uint32_t offset) const {
      return static_cast<uint32_t>(std::upper_bound(offsets, offsets + size, offset) - offsets);
    }
  };
  struct Unpacked {
    uint32_t chunk = kChunks;  // kChunks: none
    Value values[kOffsetMask + 1];
    uint16_t offsets[kOffsetMask + 1];
  };

 public:
  template <bool Const>
  class Iter {
    using Table = std::conditional_t<Const, const AddressChunks, AddressChunks>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const Value&, Value&>;
    using pointer = std::conditional_t<Const, const Value*, Value*>;

    Iter() = default;
    Iter(Table* t, uint32_t chunk, uint32_t index) : t_(t), chunk_(chunk), index_(index) {}
    operator Iter<true>() const { return {t_, chunk_, index_}; }

    address_t key() const { return chunk_ << kChunkBits | t_->offset_at(chunk_, index_); }
    // The header of the value's kilobyte.
    std::conditional_t<Const, const Header&, Header&> header() const { return t_->chunk(chunk_).header; }
    reference operator*() const { return *operator->(); }
    pointer operator->() const {
      if constexpr (Const) return &t_->view(chunk_).values[index_];
      else return &t_->writable(chunk_).values()[index_];
    }
    Iter& operator++() {
      if (++index_ == t_->chunk(chunk_).size) {
        chunk_ = t_->next_used(chunk_ + 1);
        index_ = 0;
      }
      return *this;
    }
    Iter& operator--() {
      if (index_ == 0) {
        chunk_ = t_->prev_used(chunk_);
        index_ = t_->chunk(chunk_).size;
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
    unpacked_.reset();
    inserts_ = 0;
    settles_ = 0;
  }

  // Inserts. A kilobyte's values come at times far apart (one source file's lines, then
  // another's): settling seldom packs fewer kilobytes that are written again.
  static constexpr uint32_t kSettleEvery = uint32_t(1) << 18;
  // Packs the kilobytes not written since the last settle.
  void settle() {
    if constexpr (kPacks) {
      for (uint32_t n = next_used(0); n != kChunks; n = next_used(n + 1)) {
        Group& g = *groups_[n / kPerGroup];
        Chunk& c = g.chunks[n % kPerGroup];
        if (!c.packed() && g.written[n % kPerGroup] != settles_) pack(c, n);
      }
      ++settles_;
      inserts_ = 0;
    }
  }
  // Kilobytes held packed, and the bytes they take (for tests and measures).
  std::pair<size_t, size_t> packed_extent() const {
    std::pair<size_t, size_t> out{0, 0};
    if constexpr (kPacks)
      for (uint32_t n = next_used(0); n != kChunks; n = next_used(n + 1))
        if (const Chunk& c = chunk(n); c.packed()) {
          ++out.first;
          out.second += packed_length(c);
        }
    return out;
  }

  iterator lower_bound(address_t ea) { return bound<false>(this, ea); }
  const_iterator lower_bound(address_t ea) const { return bound<false>(this, ea); }
  iterator upper_bound(address_t ea) { return bound<true>(this, ea); }
  const_iterator upper_bound(address_t ea) const { return bound<true>(this, ea); }

  // The same place, to write through (a read found it without unpacking).
  iterator to_write(const_iterator it) { return {this, it.chunk_, it.index_}; }

  iterator find(address_t ea) {
    iterator it = lower_bound(ea);
    return it != end() && it.key() == ea ? it : end();
  }
  const_iterator find(address_t ea) const {
    const_iterator it = lower_bound(ea);
    return it != end() && it.key() == ea ? it : end();
  }
  Value* get(address_t ea) {
    const Chunk* c = chunk_if_any(ea >> kChunkBits);
    if (!c) return nullptr;
    if (c->packed()) writable(ea >> kChunkBits);
    return const_cast<Value*>(std::as_const(*this).get(ea));
  }
  const Value* get(address_t ea) const {
    const Chunk* c = chunk_if_any(ea >> kChunkBits);
    if (!c) return nullptr;
    const View v = view(ea >> kChunkBits);
    const uint32_t at = v.first_not_below(ea & kOffsetMask);
    return at != v.size && v.offsets[at] == (ea & kOffsetMask) ? &v.values[at] : nullptr;
  }

  // The header of the kilobyte of ea, which holds a value.
  Header& header(address_t ea) { return chunk(ea >> kChunkBits).header; }
  const Header& header(address_t ea) const { return chunk(ea >> kChunkBits).header; }

  // Adds the value unless ea has one; the value of ea either way.
  std::pair<Value*, bool> insert(address_t ea, const Value& value) {
    const uint32_t n = ea >> kChunkBits, offset = ea & kOffsetMask;
    if constexpr (kPacks)
      if (++inserts_ == kSettleEvery) settle();
    Group& g = group_for(n);
    Chunk& c = g.chunks[n % kPerGroup];
    if constexpr (kPacks) {
      if (c.packed()) [[unlikely]]
        unpack(c, n);
      g.written[n % kPerGroup] = settles_;
    }
    // An array mostly grows in address order: past its last offset needs no search.
    const uint32_t at = c.size == 0 || c.offsets()[c.size - 1] < offset
                            ? c.size
                            : View{c.values(), c.offsets(), c.size}.first_not_below(offset);
    if (at != c.size && c.offsets()[at] == offset) return {&c.values()[at], false};
    if (c.size == 0) mark_used(g, n);
    if (c.size == c.room) grow(c);
    Value* v = c.values();
    uint16_t* o = c.offsets();
    std::memmove(v + at + 1, v + at, (c.size - at) * sizeof(Value));
    std::memmove(o + at + 1, o + at, (c.size - at) * sizeof(uint16_t));
    v[at] = value;
    o[at] = static_cast<uint16_t>(offset);
    ++c.size;
    ++size_;
    return {&v[at], true};
  }

  // The value after the erased one.
  iterator erase(iterator it) {
    const uint32_t n = it.chunk_, at = it.index_;
    Chunk& c = writable(n);
    Value* v = c.values();
    uint16_t* o = c.offsets();
    std::memmove(v + at, v + at + 1, (c.size - at - 1) * sizeof(Value));
    std::memmove(o + at, o + at + 1, (c.size - at - 1) * sizeof(uint16_t));
    --c.size;
    --size_;
    if (c.size == 0) {
      c = Chunk();
      mark_unused(n);
    }
    if (at < c.size) return it;
    return {this, next_used(n + 1), 0};
  }
  bool erase(address_t ea) {
    iterator it = find(ea);
    if (it == end()) return false;
    erase(it);
    return true;
  }

 private:

  // An open chunk of that room holding as many entries as c, its values and offsets not yet
  // written, under c's header.
  static Chunk open_like(const Chunk& c, uint32_t room) {
    Chunk open;
    open.bytes = std::make_unique_for_overwrite<std::byte[]>(room * (sizeof(Value) + sizeof(uint16_t)));
    open.room = static_cast<uint16_t>(room);
    open.size = c.size;
    open.header = c.header;
    return open;
  }
  static void grow(Chunk& c) {
    Chunk bigger = open_like(c, std::min<uint32_t>(kOffsetMask + 1, c.room + c.room / 8 + 4));
    if (c.size) {
      std::memcpy(bigger.values(), c.values(), c.size * sizeof(Value));
      std::memcpy(bigger.offsets(), c.offsets(), c.size * sizeof(uint16_t));
    }
    c = std::move(bigger);
  }

  // Only called for chunks in use (an iterator's).
  Chunk& chunk(uint32_t n) const { return groups_[n / kPerGroup]->chunks[n % kPerGroup]; }
  View view(uint32_t n) const {
    const Chunk& c = chunk(n);
    if constexpr (kPacks)
      if (c.packed()) [[unlikely]]
        return unpacked_view(c, n);
    return {c.values(), c.offsets(), c.size};
  }
  // A walk or bound often reads only the first address of the next kilobyte: a packed one
  // need not be unpacked for it.
  uint32_t offset_at(uint32_t n, uint32_t index) const {
    const Chunk& c = chunk(n);
    if constexpr (kPacks)
      if (c.packed() && index == 0) [[unlikely]] {
        uint32_t step;
        Value first;
        Codec::get(reinterpret_cast<const uint8_t*>(c.bytes.get()), Codec::kFirst, step, first);
        return step;
      }
    return view(n).offsets[index];
  }
  [[gnu::noinline]] View unpacked_view(const Chunk& c, uint32_t n) const {
    if (!unpacked_) unpacked_ = std::make_unique<Unpacked>();
    if (unpacked_->chunk != n) {
      unpack_into(c, unpacked_->values, unpacked_->offsets);
      unpacked_->chunk = n;
    }
    return {unpacked_->values, unpacked_->offsets, c.size};
  }
  // The chunk in use n, unpacked to be written.
  Chunk& writable(uint32_t n) {
    Chunk& c = chunk(n);
    if constexpr (kPacks)
      if (c.packed()) [[unlikely]]
        unpack(c, n);
    return c;
  }

  static const uint8_t* unpack_into(const Chunk& c, Value* values, uint16_t* offsets) {
    const uint8_t* in = reinterpret_cast<const uint8_t*>(c.bytes.get());
    Value before = Codec::kFirst;
    uint32_t offset = 0, step = 0;
    for (uint32_t i = 0; i < c.size; ++i) {
      in = Codec::get(in, before, step, values[i]);
      offsets[i] = static_cast<uint16_t>(offset += step);
      before = values[i];
    }
    return in;
  }
  static size_t packed_length(const Chunk& c) {
    Value values[kOffsetMask + 1];
    uint16_t offsets[kOffsetMask + 1];
    return static_cast<size_t>(unpack_into(c, values, offsets) - reinterpret_cast<const uint8_t*>(c.bytes.get()));
  }
  [[gnu::noinline]] void unpack(Chunk& c, uint32_t n) {
    Chunk open = open_like(c, std::min<uint32_t>(kOffsetMask + 1, c.size + c.size / 8 + 4));
    unpack_into(c, open.values(), open.offsets());
    c = std::move(open);
    groups_[n / kPerGroup]->written[n % kPerGroup] = settles_;
    if (unpacked_ && unpacked_->chunk == n) unpacked_->chunk = kChunks;
  }
  [[gnu::noinline]] void pack(Chunk& c, uint32_t n) {
    uint8_t out[(kOffsetMask + 1) * Codec::kMaxBytes];
    uint8_t* end = out;
    Value before = Codec::kFirst;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < c.size; ++i) {
      end = Codec::put(end, c.offsets()[i] - offset, before, c.values()[i]);
      offset = c.offsets()[i];
      before = c.values()[i];
    }
    Chunk packed;
    packed.bytes = std::make_unique_for_overwrite<std::byte[]>(static_cast<size_t>(end - out));
    std::memcpy(packed.bytes.get(), out, static_cast<size_t>(end - out));
    packed.size = c.size;
    packed.header = c.header;
    c = std::move(packed);
    if (unpacked_ && unpacked_->chunk == n) unpacked_->chunk = kChunks;
  }
  const Chunk* chunk_if_any(uint32_t n) const {
    const Group* g = groups_[n / kPerGroup].get();
    return g && g->chunks[n % kPerGroup].size ? &g->chunks[n % kPerGroup] : nullptr;
  }
  Group& group_for(uint32_t n) {
    auto& g = groups_[n / kPerGroup];
    if (!g) g = std::make_unique<Group>();
    return *g;
  }
  void mark_used(Group& g, uint32_t n) {
    const uint32_t i = n % kPerGroup;
    g.used[i / 64] |= uint64_t(1) << (i % 64);
    if (g.count++ == 0) groups_used_[n / kPerGroup / 64] |= uint64_t(1) << (n / kPerGroup % 64);
  }
  void mark_unused(uint32_t n) {
    Group& g = *groups_[n / kPerGroup];
    const uint32_t i = n % kPerGroup;
    g.used[i / 64] &= ~(uint64_t(1) << (i % 64));
    if (--g.count == 0) groups_used_[n / kPerGroup / 64] &= ~(uint64_t(1) << (n / kPerGroup % 64));
  }

  // The first set bit at or after `from` among `count` bits (a multiple of 64); count when none.
  static uint32_t next_bit(const uint64_t* words, uint32_t count, uint32_t from) {
    for (uint32_t w = from / 64; from < count; from = ++w * 64) {
      const uint64_t bits = words[w] & (~uint64_t(0) << (from % 64));
      if (bits) return w * 64 + static_cast<uint32_t>(std::countr_zero(bits));
    }
    return count;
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

  // The first chunk in use at or after n; kChunks when none.
  uint32_t next_used(uint32_t n) const {
    while (n < kChunks) {
      const uint32_t g = next_bit(groups_used_, kGroups, n / kPerGroup);
      if (g == kGroups) return kChunks;
      const uint32_t i = next_bit(groups_[g]->used, kPerGroup, g == n / kPerGroup ? n % kPerGroup : 0);
      if (i != kPerGroup) return g * kPerGroup + i;
      n = (g + 1) * kPerGroup;
    }
    return kChunks;
  }
  // The last chunk in use before n (there is one: the caller walks back from a value).
  uint32_t prev_used(uint32_t n) const {
    for (;;) {
      const uint32_t g = prev_bit(groups_used_, n / kPerGroup + (n % kPerGroup ? 1 : 0));
      const uint32_t i = prev_bit(groups_[g]->used, g == n / kPerGroup ? n % kPerGroup : kPerGroup);
      if (i != UINT32_MAX) return g * kPerGroup + i;
      n = g * kPerGroup;
    }
  }

  template <bool Upper, class Table>
  static Iter<std::is_const_v<Table>> bound(Table* t, address_t ea) {
    const uint32_t n = ea >> kChunkBits;
    if (t->chunk_if_any(n)) {
      const View v = t->view(n);
      const uint32_t at = Upper ? v.first_above(ea & kOffsetMask) : v.first_not_below(ea & kOffsetMask);
      if (at != v.size) return {t, n, at};
    }
    return {t, n + 1 < kChunks ? t->next_used(n + 1) : kChunks, 0};
  }

  std::unique_ptr<Group> groups_[kGroups];
  uint64_t groups_used_[kGroups / 64] = {};  // a bit per group holding values
  size_t size_ = 0;
  mutable std::unique_ptr<Unpacked> unpacked_;  // the packed chunk read last
  uint32_t inserts_ = 0;                        // since the last settle
  uint8_t settles_ = 0;                         // the settles so far, modulo 256
};

}  // namespace zelk
