/*
 * Keeps the existence, byte values, flag bits and items of a 32-bit space in pages that come into
 * being on demand. Existence is held twice: ranges_ serves listing and long queries, while
 * chunk_enabled_ and the pages serve single addresses and short spans, so enable updates both.
 * Value and mark writes pass through page_for_word, which refuses addresses that do not exist;
 * reads take a null page as nothing stored. make_item toggles an item into the page bitmaps and
 * remove_item toggles the same extent out again. Tails and item ends are worked out from those
 * bitmaps, and head counts let searches skip stretches without items.
 */
#include "core/address_space.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace zelk {

// Flag words of addresses that do not exist stay 0 (every write checks), and items lie
// only where addresses exist: reads need not look at what is enabled.

namespace {

void set_bit(uint64_t* bits, uint32_t i) { bits[i >> 6] |= uint64_t(1) << (i & 63); }
void clear_bit(uint64_t* bits, uint32_t i) { bits[i >> 6] &= ~(uint64_t(1) << (i & 63)); }
bool test_bit(const uint64_t* bits, uint32_t i) { return bits[i >> 6] >> (i & 63) & 1; }

// First set bit at or after i among n bits; -1 when none.
int first_bit(const uint64_t* bits, uint32_t i, uint32_t n) {
  // n must be a multiple of 64, since the loop stops on reaching word n / 64 exactly. Callers
  // round their limit up to that, so a hit can lie past the limit they meant and they compare it
  // again.
  if (i >= n) return -1;
  uint32_t w = i >> 6;
  uint64_t m = bits[w] & (~uint64_t(0) << (i & 63));
  for (;;) {
    if (m) return static_cast<int>(w * 64 + std::countr_zero(m));
    if (++w == n / 64) return -1;
    m = bits[w];
  }
}

// Mask of the bits of word w that lie in [from, to).
uint64_t range_mask(uint32_t w, uint32_t from, uint32_t to) {
  // For w = 1, from = 70 and to = 100 this gives lo = 70 and hi = 100, so bits 6 to 35 of the word
  // are set in the mask.
  const uint32_t lo = std::max(from, w * 64), hi = std::min(to, w * 64 + 64);
  if (lo >= hi) return 0;
  // A full word is a case of its own because shifting a 64-bit value by 64 is undefined.
  const uint64_t upto = hi - w * 64 == 64 ? ~uint64_t(0) : (uint64_t(1) << (hi - w * 64)) - 1;
  return upto & (~uint64_t(0) << (lo - w * 64));
}

// Sets (or clears) the bits [from, to); returns how many changed.
uint32_t set_range(uint64_t* bits, uint32_t from, uint32_t to, bool on) {
  uint32_t changed = 0;
  for (uint32_t w = from / 64; w * 64 < to; ++w) {
    const uint64_t m = range_mask(w, from, to);
    const uint64_t old = bits[w];
    bits[w] = on ? old | m : old & ~m;
    // Only bits that really flipped are counted, so a range that overlaps bits already in the
    // wanted state still keeps valued_count exact.
    changed += static_cast<uint32_t>(std::popcount(old ^ bits[w]));
  }
  return changed;
}

// True when a bit of [from, to) is set.
bool any_bit(const uint64_t* bits, uint32_t from, uint32_t to) {
  for (uint32_t w = from / 64; w * 64 < to; ++w)
    if (bits[w] & range_mask(w, from, to)) return true;
  return false;
}

// Last set bit at or before i; -1 when none.
int last_bit(const uint64_t* bits, uint32_t i) {
  uint32_t w = i >> 6;
  // Keeps bits 0 to i & 63 of the first word: for i = 70 the shift is 57, which leaves the low 7
  // bits, offsets 64 to 70.
  uint64_t m = bits[w] & (~uint64_t(0) >> (63 - (i & 63)));
  for (;;) {
    if (m) return static_cast<int>(w * 64 + 63 - std::countl_zero(m));
    // The test uses w before the decrement, so the search ends at word 0 and the wrapped value is
    // not used as an index.
    if (w-- == 0) return -1;
    m = bits[w];
  }
}

}  // namespace

void AddressSpace::clear() {
  // Counted up rather than reset, so a reader that remembers an earlier number sees that its bytes
  // are out of date.
  ++value_generation_;
  ranges_.clear();
  for (auto& c : chunks_) c.reset();
  chunk_enabled_.reset();
  item_count_ = 0;
  opinfo_.clear();
}

// Returns the page of ea, allocating the chunk's directory if there is none. Once a directory
// exists, lookups ask its pages and no longer chunk_enabled_, so a wholly enabled chunk must hand
// that state to its new pages here. Existence of ea is not checked: that is left to the caller.
AddressSpace::Page& AddressSpace::page_for_write(address_t ea) {
  auto& c = chunks_[ea >> kChunkShift];
  if (!c) {
    c = std::make_unique<Chunk>();
    if (chunk_enabled_[ea >> kChunkShift])
      for (Page& p : c->pages) p.enabled = Enabled::wholly;
  }
  return c->pages[(ea >> kPageBits) & ((1u << kChunkBits) - 1)];
}

void AddressSpace::enable(uint64_t start, uint64_t end) {
  end = std::min(end, kSpaceEnd);
  if (start >= end) return;
  // Runs before the merge below widens start and end, so pages that existed already are not walked
  // again.
  enable_pages(start, end);
  // Merge every range that overlaps or touches [start, end) into one.
  auto first = ranges_.upper_bound(start);
  // upper_bound gives the first range that starts after start; the one before it may still reach
  // start. With [0x1000, 0x2000) present, enabling [0x2000, 0x3000) steps back here and ends as
  // the single range [0x1000, 0x3000).
  if (first != ranges_.begin() && std::prev(first)->second >= start) --first;
  auto last = first;
  while (last != ranges_.end() && last->first <= end) {
    start = std::min(start, last->first);
    end = std::max(end, last->second);
    ++last;
  }
  // The old ranges must go before the insertion: emplace leaves an existing key alone, so a range
  // with the same start would keep its old end.
  ranges_.erase(first, last);
  ranges_.emplace(start, end);
}

void AddressSpace::enable_pages(uint64_t start, uint64_t end) {
  constexpr uint64_t kChunkSize = uint64_t(1) << kChunkShift;
  for (uint64_t a = start; a < end;) {
    uint32_t c = static_cast<uint32_t>(a >> kChunkShift);
    uint64_t chunk_end = (uint64_t(c) + 1) << kChunkShift;
    // Without a directory, a chunk can be recorded by one bit if it is enabled already or if this
    // call covers its full 4 MB. Otherwise the work goes page by page, and page_for_write creates
    // the directory.
    if (!chunks_[c] && (chunk_enabled_[c] || (a % kChunkSize == 0 && end >= chunk_end))) {
      chunk_enabled_[c] = true;  // wholly: no directory needed
      a = chunk_end;
      continue;
    }
    // The first address of the next page: 0x1234 gives 0x2000, and so does 0x1000.
    uint64_t page_end = (a | (kPageSize - 1)) + 1;
    Page& p = page_for_write(static_cast<address_t>(a));
    if (p.enabled != Enabled::wholly) {
      uint64_t to = std::min(end, page_end);
      if (a % kPageSize == 0 && to == page_end) {
        p.enabled = Enabled::wholly;
        p.enabled_bits.reset();
      } else {
        if (!p.enabled_bits) p.enabled_bits = std::make_unique<Bits>();
        for (uint64_t i = a; i < to; ++i) set_bit(p.enabled_bits->data(), static_cast<uint32_t>(i % kPageSize));
        p.enabled = Enabled::partly;
        // Small ranges may fill the page bit by bit. Once the last gap closes the bitmap is
        // dropped, so that make_item can take its short way and put_bytes need not look for runs.
        if (std::all_of(p.enabled_bits->begin(), p.enabled_bits->end(), [](uint64_t w) { return w == ~uint64_t(0); })) {
          p.enabled = Enabled::wholly;
          p.enabled_bits.reset();
        }
      }
    }
    a = page_end;
  }
}

bool AddressSpace::is_enabled(address_t ea) const {
  const Page* p = page(ea);
  // No page means that the chunk has no directory, and then its one bit speaks for every address
  // in it.
  if (!p) return chunk_enabled_[ea >> kChunkShift];
  switch (p->enabled) {
    case Enabled::wholly: return true;
    case Enabled::partly: return test_bit(p->enabled_bits->data(), ea % kPageSize);
    default: return false;
  }
}

bool AddressSpace::is_enabled(uint64_t start, uint64_t end) const {
  // An empty range counts as enabled, even one that lies outside the space.
  if (start >= end) return true;
  if (end > kSpaceEnd) return false;
  // Short ranges (items) by their pages; long ones by the range table.
  if (((end - 1) >> kPageBits) - (start >> kPageBits) < 4) {
    for (uint64_t a = start; a < end;) {
      uint64_t page_end = std::min(end, (a | (kPageSize - 1)) + 1);
      const Page* p = page(static_cast<address_t>(a));
      // Without a page the answer is wholly or none, so p is not null in the partly case below.
      Enabled e = p ? p->enabled : chunk_enabled_[a >> kChunkShift] ? Enabled::wholly : Enabled::none;
      if (e == Enabled::none) return false;
      if (e == Enabled::partly)
        for (uint64_t i = a; i < page_end; ++i)
          if (!test_bit(p->enabled_bits->data(), static_cast<uint32_t>(i % kPageSize))) return false;
      a = page_end;
    }
    return true;
  }
  // Steps back to the last range that starts at or before start.
  auto it = ranges_.upper_bound(start);
  if (it == ranges_.begin()) return false;
  --it;
  return start >= it->first && end <= it->second;  // ranges are merged: one must hold it
}

std::vector<Range> AddressSpace::ranges() const {
  std::vector<Range> out;
  for (const auto& [start, end] : ranges_) out.push_back({start, end});
  return out;
}

std::optional<address_t> AddressSpace::min_address() const {
  if (ranges_.empty()) return std::nullopt;
  return static_cast<address_t>(ranges_.begin()->first);
}

// Existence is tested before allocation, so a write to an address that does not exist leaves no
// directory behind.
AddressSpace::Page* AddressSpace::page_for_word(address_t ea) {
  if (!is_enabled(ea)) return nullptr;
  return &page_for_write(ea);
}

// Entries are sorted by offset, and starts_ holds 65 indexes so that block b spans starts_[b] to
// starts_[b + 1]. Adding an entry for offset 130 (block 2) therefore moves starts_[3] to
// starts_[64] up by one, and removing it moves them down. Storing 0 deletes the entry. The bits
// must fit in 16, as the offset sits directly above them.
void AddressSpace::SparseBits::store(uint32_t off, uint32_t bits) {
  constexpr uint32_t kBlocks = kPageSize / 64;
  const uint32_t block = off >> 6;
  if (!starts_) {
    if (!bits) return;
    starts_ = std::make_unique<uint16_t[]>(kBlocks + 1);
  }
  uint32_t at = starts_[block];
  const uint32_t end = starts_[block + 1];
  while (at < end && entries_[at] >> 16 < off) ++at;
  const bool found = at < end && entries_[at] >> 16 == off;
  if (found && bits) {
    entries_[at] = off << 16 | bits;
  } else if (found) {
    entries_.erase(entries_.begin() + at);
    for (uint32_t b = block + 1; b <= kBlocks; ++b) --starts_[b];
    // The block's bit must be cleared with its last entry: get and put rely on it to skip empty
    // blocks.
    if (starts_[block] == starts_[block + 1]) blocks_ &= ~(uint64_t(1) << block);
  } else if (bits) {
    entries_.insert(entries_.begin() + at, off << 16 | bits);
    for (uint32_t b = block + 1; b <= kBlocks; ++b) ++starts_[b];
    blocks_ |= uint64_t(1) << block;
  }
}

// XORs mask into word w of the differences while differ_ holds nonzero words alone, in word order.
// slot_ is the index plus one, so inserting or erasing a word must shift the slots of the words
// after it. The mask must not be 0, or a zero word would be stored.
void AddressSpace::ItemBits::flip(uint32_t w, uint64_t mask) {
  if (slot_[w]) {
    const auto at = differ_.begin() + (slot_[w] - 1);
    if (*at ^= mask) return;
    differ_.erase(at);
    differ_words_ &= ~(uint64_t(1) << w);
    slot_[w] = 0;
    // The mask drops words 0 to w. For w = 63 the shift gives 0 and the subtraction all ones, so
    // nothing is left, as it should be.
    for (uint64_t after = differ_words_ & ~((uint64_t(2) << w) - 1); after; after &= after - 1)
      --slot_[std::countr_zero(after)];
    return;
  }
  // The words after it move up one (code made in order has none): the new one goes where
  // the first of them was.
  const uint64_t after = differ_words_ & ~((uint64_t(2) << w) - 1);
  // With words 3 and 9 stored in slots 1 and 2, adding word 5 finds word 9 after it and takes
  // index 1; slot_[9] becomes 3 and slot_[5] becomes 2.
  const size_t index = after ? slot_[std::countr_zero(after)] - 1 : differ_.size();
  differ_.insert(differ_.begin() + index, mask);
  differ_words_ |= uint64_t(1) << w;
  for (uint64_t m = after; m; m &= m - 1) ++slot_[std::countr_zero(m)];
  slot_[w] = static_cast<uint8_t>(index + 1);
}

// Works by XOR, so the same call with the same offsets makes an item and removes it. In an empty
// page, an item at 0 to 3 leaves the difference {3}; one at 4 to 7 flips 3 and 7 and leaves {7}.
// One at 16 to 19 then flips 15 and 19, giving {7, 15, 19}, where 15 cancels the end that the head
// at 16 would imply.
void AddressSpace::ItemBits::toggle_item(uint32_t head_off, uint32_t last_off) {
  head[head_off >> 6] ^= uint64_t(1) << (head_off & 63);
  // Code made in order moves one difference from the end of the item before to the end
  // of this one, mostly within one word.
  const bool before = head_off > 0, last = last_off != kPastPage;
  // For head_off 0 the subtraction wraps, and for kPastPage wl is one word too far; before and
  // last keep those values from being used.
  const uint32_t wb = (head_off - 1) >> 6, wl = last_off >> 6;
  const uint64_t mb = uint64_t(1) << ((head_off - 1) & 63), ml = uint64_t(1) << (last_off & 63);
  // Flipping both bits at once keeps the word from passing through 0, which would erase it from
  // differ_ and insert it again.
  if (before && last && wb == wl) {
    flip(wb, mb | ml);
    return;
  }
  if (before) flip(wb, mb);
  if (last) flip(wl, ml);
}

int AddressSpace::ItemBits::first_difference(uint32_t from) const {
  for (uint64_t words = differ_words_ & (~uint64_t(0) << (from >> 6)); words; words &= words - 1) {
    const uint32_t w = static_cast<uint32_t>(std::countr_zero(words));
    uint64_t m = differ_[slot_[w] - 1];
    // Differences below from are cut off in its own word; if none remain there, the loop goes on
    // to the next nonzero word.
    if (w == from >> 6) m &= ~uint64_t(0) << (from & 63);
    if (m) return static_cast<int>(w * 64 + std::countr_zero(m));
  }
  return -1;
}

int AddressSpace::ItemBits::last_beyond_word(uint32_t h) const {
  const int differs = first_difference(h);
  const uint32_t limit = differs < 0 ? kPageSize : static_cast<uint32_t>(differs) + 1;
  // With h = 60 and the first difference at 200, heads are looked for up to 200; one at 130 makes
  // 129 the last address. The range is rounded up to whole words, here 256, hence the second
  // comparison with limit below.
  const int next = first_bit(head.data(), h + 1, (limit + 63) & ~63u);
  return next >= 0 && static_cast<uint32_t>(next) < limit ? next - 1 : differs;
}

item_flags_t AddressSpace::word(const Page& p, uint32_t off) {
  item_flags_t w = 0;
  // A missing valued bitmap beside an existing value array means that the whole page has values.
  if (p.values && (!p.valued || test_bit(p.valued->data(), off))) w = HOST_FF_VALUE | p.values[off];
  if (p.heads && test_bit(p.items->head.data(), off))
    w |= p.data_heads && test_bit(p.data_heads->data(), off) ? HOST_FF_DATA : HOST_FF_CODE;
  // Walks the allocated marks alone, dropping the lowest set bit each turn, so no null bitmap is
  // read.
  for (uint32_t made = p.marks_made; made; made &= made - 1) {
    const int i = std::countr_zero(made);
    if (test_bit(p.marks[i]->data(), off)) w |= kFirstMark << i;
  }
  return w | p.high.get(off) << 16;
}

// Allocates what is needed and records which offsets have values. Writers call it before they
// store, since the array may not exist until then. When the count reaches a full page the bitmap
// goes, which is the state in which values_at can hand out a pointer.
void AddressSpace::mark_valued(Page& p, uint32_t from, uint32_t to) {
  if (!p.values) {
    p.values = std::make_unique<uint8_t[]>(kPageSize);
    if (from == 0 && to == kPageSize) return;  // all at once: no bitmap
    p.valued = std::make_unique<Bits>();
    p.valued_count = 0;
  }
  if (!p.valued) return;
  p.valued_count = static_cast<uint16_t>(p.valued_count + set_range(p.valued->data(), from, to, true));
  if (p.valued_count == kPageSize) p.valued.reset();
}

void AddressSpace::clear_valued(Page& p, uint32_t from, uint32_t to) {
  if (!p.values) return;
  if (!p.valued) {
    if (from == 0 && to == kPageSize) {
      p.values.reset();
      return;
    }
    p.valued = std::make_unique<Bits>();
    // The missing bitmap stood for a full page, so it must be written out as all ones before part
    // of it can be cleared.
    p.valued->fill(~uint64_t(0));
    p.valued_count = kPageSize;
  }
  p.valued_count = static_cast<uint16_t>(p.valued_count - set_range(p.valued->data(), from, to, false));
  // With no value left both arrays go together, because a null values array is how readers
  // recognise a page without values.
  if (p.valued_count == 0) {
    p.values.reset();
    p.valued.reset();
  }
}

bool AddressSpace::put_byte(address_t ea, uint8_t value) {
  Page* p = page_for_word(ea);
  if (!p) return false;
  // Moves even if the byte already held this value; a refused write returns before it.
  ++value_generation_;
  const uint32_t off = ea % kPageSize;
  mark_valued(*p, off, off + 1);
  p->values[off] = value;
  return true;
}

size_t AddressSpace::put_bytes(address_t ea, std::span<const uint8_t> data) {
  ++value_generation_;
  size_t done = 0;
  while (done < data.size()) {
    uint64_t at = uint64_t(ea) + done;
    if (at >= kSpaceEnd) break;
    Page* p = page_for_word(static_cast<address_t>(at));
    if (!p) break;
    uint32_t off = static_cast<uint32_t>(at % kPageSize);
    size_t n = std::min<uint64_t>(data.size() - done, kPageSize - off);
    if (p->enabled == Enabled::partly) {
      // The run starts at 1 because page_for_word has already found the first address to exist. If
      // it stops short, the next turn of the loop meets the missing address and ends the write
      // there.
      size_t run = 1;
      while (run < n && test_bit(p->enabled_bits->data(), off + static_cast<uint32_t>(run))) ++run;
      n = run;
    }
    mark_valued(*p, off, off + static_cast<uint32_t>(n));
    std::copy_n(data.data() + done, n, p->values.get() + off);
    done += n;
  }
  return done;
}

void AddressSpace::clear_values(uint64_t start, uint64_t end) {
  ++value_generation_;
  end = std::min(end, kSpaceEnd);
  for (uint64_t a = start; a < end;) {
    // Values live in pages, so a chunk without a directory has none to remove.
    if (!chunks_[a >> kChunkShift]) {
      a = ((a >> kChunkShift) + 1) << kChunkShift;
      continue;
    }
    uint64_t page_end = std::min(end, (a | (kPageSize - 1)) + 1);
    // The end offset is taken from the last address so that a full page gives 4096: for page_end
    // 0x2000, 0xFFF + 1 and not 0.
    clear_valued(*page(static_cast<address_t>(a)), static_cast<uint32_t>(a % kPageSize),
                 static_cast<uint32_t>((page_end - 1) % kPageSize + 1));
    a = page_end;
  }
}

std::optional<uint8_t> AddressSpace::byte(address_t ea) const {
  const Page* p = page(ea);
  if (!p || !p->values) return std::nullopt;
  const uint32_t off = ea % kPageSize;
  if (p->valued && !test_bit(p->valued->data(), off)) return std::nullopt;
  return p->values[off];
}

std::optional<uint32_t> AddressSpace::dword(uint64_t ea) const {
  uint8_t b[4];
  if (ea + 4 > 0x100000000ull || get_bytes(static_cast<address_t>(ea), b) != 4) return std::nullopt;
  // The bytes 78 56 34 12 give 0x12345678. The top byte is made unsigned first, because shifted as
  // an int a value from 0x80 up would reach the sign bit.
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

size_t AddressSpace::get_bytes(address_t ea, std::span<uint8_t> out) const {
  // Mostly an instruction's bytes, in a page where every byte has its value.
  if (out.size() <= kPageSize)
    if (const uint8_t* v = values_at(ea, static_cast<uint32_t>(out.size()))) {
      std::memcpy(out.data(), v, out.size());
      return out.size();
    }
  size_t done = 0;
  while (done < out.size()) {
    uint64_t at = uint64_t(ea) + done;
    if (at >= kSpaceEnd) break;
    const Page* p = page(static_cast<address_t>(at));
    if (!p || !p->values) break;
    const uint32_t off = static_cast<uint32_t>(at % kPageSize);
    size_t n = std::min<uint64_t>(out.size() - done, kPageSize - off);
    if (p->valued) {
      size_t run = 0;
      while (run < n && test_bit(p->valued->data(), off + static_cast<uint32_t>(run))) ++run;
      std::copy_n(p->values.get() + off, run, out.data() + done);
      // The first byte without a value ends the read, even if bytes after it have one.
      if (run < n) return done + run;
    } else {
      std::copy_n(p->values.get() + off, n, out.data() + done);
    }
    done += n;
  }
  return done;
}

item_flags_t AddressSpace::flags(address_t ea) const {
  const Page* p = page(ea);
  if (!p) return 0;
  item_flags_t out = word(*p, ea % kPageSize);
  // Heads have their class from word already, so the search for a covering item is made for the
  // rest, and just where the page holds a head or is covered from an earlier page.
  if (!(out & HOST_FF_CLASS_MASK) && (p->heads || p->covered)) {
    auto head = item_over(ea);
    if (head && *head != ea) out |= HOST_FF_TAIL;
  }
  return out;
}

// The bits named are changed alone, without reading and storing the whole word
// (references and extra lines set a mark at most instructions).
void AddressSpace::set_bits(address_t ea, item_flags_t bits) {
  static_assert((kAddressBits & ~(HOST_FF_VALUE | 0xFFu)) == (kFirstMark << kMarkCount) - kFirstMark,
                "the marks are the address bits above the value");
  if (!bits) return;
  Page* p = page_for_word(ea);
  if (!p) return;
  const uint32_t off = ea % kPageSize;
  // The division moves the marks down to bits 0 to 4 and drops the value and class bits: 0x2800 /
  // 0x800 is 5, so marks 0 and 2 are set.
  for (uint32_t want = (bits / kFirstMark) & ((1u << kMarkCount) - 1); want; want &= want - 1) {
    const int i = std::countr_zero(want);
    std::unique_ptr<Bits>& marks = p->marks[i];
    if (!marks) {
      marks = std::make_unique<Bits>();
      p->marks_made = static_cast<uint8_t>(p->marks_made | 1u << i);
    }
    set_bit(marks->data(), off);
  }
  if (bits >> 16) p->high.put(off, p->high.get(off) | bits >> 16);
}

void AddressSpace::clear_bits(address_t ea, item_flags_t bits) {
  Page* p = page(ea);
  if (!p) return;
  const uint32_t off = ea % kPageSize;
  // Limited to the bitmaps that exist; a mark without one is clear for the whole page. Existence
  // of ea need not be asked, as no bits are set where there is no address.
  for (uint32_t drop = (bits / kFirstMark) & p->marks_made; drop; drop &= drop - 1)
    clear_bit(p->marks[std::countr_zero(drop)]->data(), off);
  if (bits >> 16) p->high.put(off, p->high.get(off) & ~(bits >> 16));
}

bool AddressSpace::has_mark(address_t ea, item_flags_t mark) const {
  const Page* p = page(ea);
  // mark must be one of the five bits from 0x800 to 0x8000: 0x1000 / 0x800 is 2, which gives index
  // 1.
  const uint32_t i = static_cast<uint32_t>(std::countr_zero(mark / kFirstMark));
  return p && (p->marks_made >> i & 1) && test_bit(p->marks[i]->data(), ea % kPageSize);
}

address_t AddressSpace::find_flags(uint64_t ea, uint64_t end, const std::function<bool(item_flags_t)>& pred) const {
  end = std::min(end, kSpaceEnd);
  // Whole stretches share these two words, so pred is asked about them once, up front. It must
  // therefore depend on the word alone, and it is called even if no address is looked at.
  const bool zero_matches = pred(0), tail_matches = pred(HOST_FF_TAIL);
  for (const auto& [rs, re] : ranges_) {
    uint64_t from = std::max(rs, ea), to = std::min(re, end);
    for (uint64_t a = from; a < to;) {
      if (!chunks_[a >> kChunkShift]) {  // nothing written or made in the chunk: every word is 0
        if (zero_matches) return static_cast<address_t>(a);
        a = ((a >> kChunkShift) + 1) << kChunkShift;
        continue;
      }
      uint64_t page_end = std::min(to, (a | (kPageSize - 1)) + 1);
      const Page* p = page(static_cast<address_t>(a));
      if (p->values || p->heads || p->marks_made || !p->high.empty()) {
        for (; a < page_end; ++a)
          if (pred(flags(static_cast<address_t>(a)))) return static_cast<address_t>(a);
        continue;
      }
      // No word and no head: tails of an item begun before, then zeros.
      uint64_t covered_to = p->covered ? std::max<uint64_t>(a, uint64_t(p->cover_last) + 1) : a;
      // covered_to is one past the covering item's last address, or a when no item reaches in. If
      // that item ends at 0x2005, then 0x2000 to 0x2005 are tails and the words from 0x2006 on are
      // 0.
      if (a < covered_to && tail_matches) return static_cast<address_t>(a);
      if (zero_matches && covered_to < page_end) return static_cast<address_t>(covered_to);
      a = page_end;
    }
  }
  return NO_ADDRESS;
}

// Takes the nearest head at or before ea in the page and asks whether its item reaches ea. With an
// item at offsets 0x10 to 0x13, offset 0x12 gives the head at 0x10 and offset 0x15 gives none.
// Items do not overlap, so once a head is found here, an item from an earlier page has ended
// before it and the cover fields need not be asked.
std::optional<address_t> AddressSpace::item_over(address_t ea) const {
  const Page* p = page(ea);
  if (!p) return std::nullopt;
  uint32_t off = ea % kPageSize;
  if (p->heads) {
    int h = last_bit(p->items->head.data(), off);
    if (h >= 0) {
      // The first item end at or after the head is its own; none: it goes past the page.
      int l = p->items->last_of(static_cast<uint32_t>(h));
      if (l < 0 || static_cast<uint32_t>(l) >= off) return ea - off + static_cast<uint32_t>(h);
      return std::nullopt;
    }
  }
  if (p->covered && ea <= p->cover_last) return p->cover_head;
  return std::nullopt;
}

// Every check comes before the first change, so a refused item leaves the space as it was.
bool AddressSpace::make_item(address_t ea, address_size_t size, item_flags_t cls, item_flags_t item_flags) {
  if (size == 0 || (cls != HOST_FF_CODE && cls != HOST_FF_DATA)) return false;
  uint64_t end = uint64_t(ea) + size;
  const uint64_t page_end = (uint64_t(ea) | (kPageSize - 1)) + 1;
  // Mostly the few bytes of an instruction, in a page wholly enabled.
  Page* in_page = end <= page_end ? page(ea) : nullptr;
  // A span that leaves the page, a chunk without a directory and a partly enabled page all need
  // the full check.
  if (!(in_page && in_page->enabled == Enabled::wholly) && !is_enabled(ea, end)) return false;
  // Overlap with an existing item: the one holding ea, or one starting inside.
  if (item_over(ea)) return false;
  if (end <= page_end) {
    if (in_page && in_page->heads &&
        any_bit(in_page->items->head.data(), ea % kPageSize + 1, static_cast<uint32_t>(end - (page_end - kPageSize))))
      return false;
  } else if (first_head(uint64_t(ea) + 1, end) != kSpaceEnd) {
    return false;
  }
  // Only the head keeps item bits; tails are known from the item bits. The address bits
  // stay as they are: only the item bits above the class are stored.
  Page& p = in_page ? *in_page : page_for_write(ea);
  // This replaces all of bits 16 to 31, which loses nothing: the address bits lie below 16, and
  // the item bits of a former item went with it.
  p.high.put(ea % kPageSize, (item_flags & kItemBits) >> 16);
  if (!p.items) p.items = std::make_unique<ItemBits>();
  if (cls == HOST_FF_DATA) {
    if (!p.data_heads) p.data_heads = std::make_unique<Bits>();
    // A code head writes no bit here and relies on remove_item having cleared the one of an
    // earlier data item.
    set_bit(p.data_heads->data(), ea % kPageSize);
  }
  ++p.heads;
  ++chunks_[ea >> kChunkShift]->heads;
  ++item_count_;
  p.items->toggle_item(ea % kPageSize, end <= page_end ? static_cast<uint32_t>((end - 1) % kPageSize) : ItemBits::kPastPage);
  if (end > page_end) {
    // An item at 0x1FFE of size 0x1004 ends at 0x3002, so the pages at 0x2000 and 0x3000 both get
    // cover_head 0x1FFE and cover_last 0x3001.
    for (uint64_t a = page_end; a < end; a += kPageSize) {
      Page& q = page_for_write(static_cast<address_t>(a));
      q.covered = true;
      q.cover_head = ea;
      q.cover_last = static_cast<address_t>(end - 1);
    }
  }
  return true;
}

// end must be the item's real end: the toggle undoes the one of make_item only with the same
// offsets, and the covered pages are found from it. kItemBits contains none of the mark bits, so
// comments, references and names at the address stay.
void AddressSpace::remove_item(address_t head, uint64_t end) {
  clear_bits(head, kItemBits);
  clear_operand_info(head);
  Page& p = page_for_write(head);
  if (p.data_heads) clear_bit(p.data_heads->data(), head % kPageSize);
  --p.heads;
  --chunks_[head >> kChunkShift]->heads;
  --item_count_;
  uint64_t page_end = (uint64_t(head) | (kPageSize - 1)) + 1;
  p.items->toggle_item(head % kPageSize, end <= page_end ? static_cast<uint32_t>((end - 1) % kPageSize) : ItemBits::kPastPage);
  if (end > page_end) {
    // One item at most can cover a page's first address, so the flag can be dropped outright;
    // cover_head and cover_last mean nothing without it.
    for (uint64_t a = page_end; a < end; a += kPageSize) page_for_write(static_cast<address_t>(a)).covered = false;
  }
}

std::vector<std::pair<address_t, address_size_t>> AddressSpace::undefine(address_t ea, uint64_t size) {
  std::vector<std::pair<address_t, address_size_t>> removed;
  if (size == 0) return removed;
  uint64_t end = std::min(uint64_t(ea) + size, kSpaceEnd);
  // An item that begins before ea but reaches it goes as a whole. With items at 0x100 (4 bytes)
  // and 0x104 (2 bytes), undefining 3 bytes from 0x102 removes both.
  auto over = item_over(ea);
  uint64_t h = over ? *over : first_head(ea, end);
  while (h < end) {
    auto head = static_cast<address_t>(h);
    // Must be read before remove_item, which takes away the bits it is worked out from.
    uint64_t item_to = item_end(head);
    removed.emplace_back(head, static_cast<address_size_t>(item_to - h));
    remove_item(head, item_to);
    h = first_head(item_to, end);
  }
  return removed;
}

bool AddressSpace::is_head(address_t ea) const {
  const Page* p = page(ea);
  return p && p->heads && test_bit(p->items->head.data(), ea % kPageSize);
}

// The caller must know that the page has heads, as items may be null otherwise.
inline bool AddressSpace::code_head_in(const Page& p, uint32_t off) {
  return test_bit(p.items->head.data(), off) && !(p.data_heads && test_bit(p.data_heads->data(), off));
}

bool AddressSpace::is_code_head(address_t ea) const {
  const Page* p = page(ea);
  return p && p->heads && code_head_in(*p, ea % kPageSize);
}

bool AddressSpace::is_data_head(address_t ea) const {
  const Page* p = page(ea);
  if (!p || !p->data_heads) return false;
  const uint32_t off = ea % kPageSize;
  // items needs no null test: make_item creates it before data_heads.
  return test_bit(p->items->head.data(), off) && test_bit(p->data_heads->data(), off);
}

// Steps from each instruction's last address to the next offset and stops at the first that is no
// code head. An instruction that reaches across limit is still counted whole, so the result can
// lie above limit.
uint64_t AddressSpace::code_run_end(address_t ea, uint64_t limit) const {
  uint64_t a = ea;
  while (a < limit) {
    const Page* p = page(static_cast<address_t>(a));
    if (!p || !p->heads) return a;
    const uint64_t page_start = a - a % kPageSize;
    for (uint32_t off = static_cast<uint32_t>(a - page_start);;) {
      if (!code_head_in(*p, off)) return a;
      const int last = p->items->last_of(off);
      if (last < 0) {  // goes on past the page: its end is known there
        // The next page is there: make_item wrote the cover fields into it, and an item cannot run
        // past the end of the space.
        a = uint64_t(page(static_cast<address_t>(page_start + kPageSize))->cover_last) + 1;
        break;
      }
      a = page_start + static_cast<uint32_t>(last) + 1;
      off = static_cast<uint32_t>(last) + 1;
      if (a >= limit || off == kPageSize) break;
    }
  }
  return a;
}

address_t AddressSpace::item_head(address_t ea) const { return item_over(ea).value_or(ea); }

uint64_t AddressSpace::item_end(address_t ea) const {
  const Page* p = page(ea);
  if (!p) return uint64_t(ea) + 1;
  uint32_t off = ea % kPageSize;
  if (p->heads) {
    int h = last_bit(p->items->head.data(), off);
    if (h >= 0) {
      int l = p->items->last_of(static_cast<uint32_t>(h));
      if (l < 0) return uint64_t(page(ea - off + kPageSize)->cover_last) + 1;  // goes past the page
      if (static_cast<uint32_t>(l) >= off) return uint64_t(ea) - off + static_cast<uint32_t>(l) + 1;
      // The nearest head's item ended before ea, so ea is an unknown byte in a gap and counts as
      // size 1.
      return uint64_t(ea) + 1;
    }
  }
  if (p->covered && ea <= p->cover_last) return uint64_t(p->cover_last) + 1;
  return uint64_t(ea) + 1;
}

uint64_t AddressSpace::first_head(uint64_t from, uint64_t limit) const {
  limit = std::min(limit, kSpaceEnd);
  while (from < limit) {
    const Chunk* c = chunks_[from >> kChunkShift].get();
    // The chunk's head count lets the search pass 4 MB at a step.
    if (!c || !c->heads) {
      from = ((from >> kChunkShift) + 1) << kChunkShift;
      continue;
    }
    const Page& p = c->pages[(from >> kPageBits) & ((1u << kChunkBits) - 1)];
    if (p.heads) {
      // Only the words up to the limit are read: an item made after the last one (as
      // instructions are) asks about its few bytes, with nothing after them in the page.
      const uint64_t page_start = from - from % kPageSize;
      // For from = 0x1010 and limit = 0x1014 the bound is 20 rounded up to 64, so one word is
      // read.
      const auto words_end = static_cast<uint32_t>(std::min<uint64_t>(kPageSize, (limit - page_start + 63) & ~uint64_t(63)));
      int b = first_bit(p.items->head.data(), static_cast<uint32_t>(from % kPageSize), words_end);
      if (b >= 0) {
        uint64_t h = page_start + static_cast<uint32_t>(b);
        // Heads are met in ascending order, so a first hit at or past limit means that there is
        // none below it.
        return h < limit ? h : kSpaceEnd;
      }
    }
    from = (from | (kPageSize - 1)) + 1;
  }
  return kSpaceEnd;
}

// Mirrors first_head from the top down: limit is exclusive and moves to the start of each page or
// chunk that holds no head below it. The first hit is the highest, so if it lies below from the
// answer is none.
uint64_t AddressSpace::last_head(uint64_t from, uint64_t limit) const {
  limit = std::min(limit, kSpaceEnd);
  while (limit > from) {
    uint64_t at = limit - 1;
    const Chunk* c = chunks_[at >> kChunkShift].get();
    if (!c || !c->heads) {
      limit = at >> kChunkShift << kChunkShift;
      continue;
    }
    const Page& p = c->pages[(at >> kPageBits) & ((1u << kChunkBits) - 1)];
    if (p.heads) {
      int b = last_bit(p.items->head.data(), static_cast<uint32_t>(at % kPageSize));
      if (b >= 0) {
        uint64_t h = at - at % kPageSize + static_cast<uint32_t>(b);
        return h >= from ? h : kSpaceEnd;
      }
    }
    limit = at - at % kPageSize;
  }
  return kSpaceEnd;
}

address_t AddressSpace::next_head(address_t ea, address_t max) const {
  // Widened before adding 1, so that 0xFFFFFFFF does not wrap round to address 0.
  uint64_t h = first_head(uint64_t(ea) + 1, max);
  return h < kSpaceEnd ? static_cast<address_t>(h) : NO_ADDRESS;
}

address_t AddressSpace::prev_head(address_t ea, address_t min) const {
  uint64_t h = last_head(min, ea);
  return h < kSpaceEnd ? static_cast<address_t>(h) : NO_ADDRESS;
}

void AddressSpace::set_operand_info(address_t ea, int n, const host_operand_info_t& info) {
  opinfo_[ea][n] = info;
}

// The pointer leads into the stored entry: a later set_operand_info for the same operand changes
// what it points to, and it ends when the address's information is cleared or its item removed.
const host_operand_info_t* AddressSpace::operand_info(address_t ea, int n) const {
  auto at = opinfo_.find(ea);
  if (at == opinfo_.end()) return nullptr;
  auto it = at->second.find(n);
  return it == at->second.end() ? nullptr : &it->second;
}

void AddressSpace::clear_operand_info(address_t ea) {
  // remove_item calls this for every item it takes away, so the usual empty table is passed over
  // without hashing.
  if (!opinfo_.empty()) opinfo_.erase(ea);
}

}  // namespace zelk
