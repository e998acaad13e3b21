// The 32-bit address space: which addresses exist, their byte values and flag words, and
// the items (instructions and data) laid over them.
//
// Addresses exist in sparse ranges (`enable`); a byte there may or may not have a value
// (HOST_FF_VALUE, the value itself in the low 8 bits of the flag word). The flag word of
// an address holds two kinds of bits:
//   - address bits (kAddressBits): value, comment, reference, extra lines, name; they stay
//     when items are made or removed;
//   - item bits (everything else): class (code 0x600, data 0x400, tail 0x200), operand
//     representations, data width, function start and the like. Only the first byte of an
//     item (its head) carries them; the other bytes read as tails (known from the item
//     bitmaps, so an item of any size costs a few bits).
// Flag words live in pages allocated on first write, so a range of any size is cheap. A
// page keeps its words in parts: the byte values in an array, which of them have one (all,
// mostly), the class from the item bitmaps, and the other bits only where some are set:
// most addresses are instruction tails or data bytes, with no bits of their own. The value
// and the class are set by put_byte and make_item alone, the other bits by set_bits.
// An unknown byte (class 0) is an item of size 1 that is not a head.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zelk/host_records.h"

namespace zelk {

// Flag bits that belong to the address rather than the item on it.
constexpr item_flags_t kAddressBits = 0x000000FFu | HOST_FF_VALUE | HOST_FF_COMMENT | HOST_FF_REF |
                                 HOST_FF_LINE | HOST_FF_NAME | 0x00008000u;
constexpr item_flags_t kItemBits = ~kAddressBits;

// A half-open range of addresses; end may be 2^32.
struct Range {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t size() const { return end - start; }
  bool contains(uint64_t ea) const { return ea >= start && ea < end; }
};

class ZELK_HOST_API AddressSpace {
 public:
  void clear();

  // Makes [start, end) exist (bytes without value where they did not exist before).
  void enable(uint64_t start, uint64_t end);
  bool is_enabled(address_t ea) const;
  // True when every address of [start, end) exists.
  bool is_enabled(uint64_t start, uint64_t end) const;
  // The ranges that exist, in address order (adjacent ranges are merged).
  std::vector<Range> ranges() const;
  std::optional<address_t> min_address() const;

  // Byte values. Writing outside the address space does nothing and answers false.
  bool put_byte(address_t ea, uint8_t value);
  // Writes as many bytes as exist from ea on; returns how many.
  size_t put_bytes(address_t ea, std::span<const uint8_t> data);
  // Removes the values of [start, end) (the addresses stay).
  void clear_values(uint64_t start, uint64_t end);
  std::optional<uint8_t> byte(address_t ea) const;
  // The little-endian dword at ea; nullopt unless all four bytes have values.
  std::optional<uint32_t> dword(uint64_t ea) const;
  // Reads up to out.size() bytes with values from ea; stops at the first without one.
  size_t get_bytes(address_t ea, std::span<uint8_t> out) const;
  // The values of [ea, ea + size) in place, when they lie in one page and all have one;
  // nullptr otherwise (get_bytes reads them then). Valid until the next write.
  const uint8_t* values_at(address_t ea, uint32_t size) const {
    const Page* p = page(ea);
    const uint32_t off = ea % kPageSize;
    return p && p->values && !p->valued && off + size <= kPageSize ? p->values.get() + off : nullptr;
  }
  // Changes whenever a byte value may have changed: what was read before that still
  // holds while it stays the same.
  uint64_t value_generation() const { return value_generation_; }

  // The flag word; 0 for an address that does not exist.
  item_flags_t flags(address_t ea) const;
  // Sets or clears address bits (kAddressBits) or item bits of a head; the value (0x1FF)
  // and the class are not changed here.
  void set_bits(address_t ea, item_flags_t bits);
  void clear_bits(address_t ea, item_flags_t bits);
  // True when ea carries the address bit mark (one of comment, reference, extra lines,
  // name), read without the rest of the word.
  bool has_mark(address_t ea, item_flags_t mark) const;

  // Items. make_item fails (false) when the range does not exist or overlaps an item;
  // cls is HOST_FF_CODE or HOST_FF_DATA, item_flags the other item bits of the head.
  bool make_item(address_t ea, address_size_t size, item_flags_t cls, item_flags_t item_flags);
  // Removes every item that overlaps [ea, ea + size); returns the heads removed with their
  // sizes (so other areas can drop what they kept about them).
  std::vector<std::pair<address_t, address_size_t>> undefine(address_t ea, uint64_t size);
  bool is_head(address_t ea) const;
  // True when ea is the head of a code item, as the class in flags(ea) tells, without
  // reading the rest of the word (the analysis asks this of most addresses it meets).
  bool is_code_head(address_t ea) const;
  // The same for the head of a data item.
  bool is_data_head(address_t ea) const;
  // The end of the run of instructions laid end to end from ea, or limit if it goes on
  // that far: the first address at or after ea, and below limit, that is no instruction's
  // head (ea itself when it is none). Each page is looked up once.
  uint64_t code_run_end(address_t ea, uint64_t limit) const;
  // Start of the item holding ea (ea itself for an unknown byte).
  address_t item_head(address_t ea) const;
  // First address after the item holding ea (ea + 1 for an unknown byte).
  uint64_t item_end(address_t ea) const;
  address_size_t item_size(address_t ea) const { return static_cast<address_size_t>(item_end(ea) - item_head(ea)); }
  // Next head after ea and below max, NO_ADDRESS when none.
  address_t next_head(address_t ea, address_t max) const;
  // Previous head before ea and at or above min, NO_ADDRESS when none.
  address_t prev_head(address_t ea, address_t min) const;
  // Calls f(head, size) for every item, in address order; f must not make or remove items.
  template <class F>
  void for_each_item(F&& f) const {
    for (uint64_t h = first_head(0, kSpaceEnd); h < kSpaceEnd; h = first_head(h + 1, kSpaceEnd))
      f(static_cast<address_t>(h), item_size(static_cast<address_t>(h)));
  }
  // Calls f(head) for every head of an instruction in [from, to), in address order, a word
  // of head bits at a time; f must not make or remove items.
  template <class F>
  void for_each_code_head(uint64_t from, uint64_t to, F&& f) const {
    to = std::min(to, kSpaceEnd);
    for (uint64_t h = first_head(from, to); h < to;) {
      const Page& p = *page(static_cast<address_t>(h));
      const uint64_t page_start = h - h % kPageSize;
      const uint64_t page_to = std::min(to, page_start + kPageSize);
      const auto last = static_cast<uint32_t>(page_to - page_start);  // in (0, kPageSize]
      for (uint32_t w = static_cast<uint32_t>(h - page_start) / 64; w * 64 < last; ++w) {
        uint64_t bits = p.items->head[w] & ~(p.data_heads ? (*p.data_heads)[w] : 0);
        if (w * 64 < h - page_start) bits &= ~uint64_t(0) << ((h - page_start) % 64);
        if (last < w * 64 + 64) bits &= (uint64_t(1) << (last - w * 64)) - 1;
        for (; bits; bits &= bits - 1)
          f(static_cast<address_t>(page_start + w * 64 + static_cast<uint32_t>(std::countr_zero(bits))));
      }
      h = first_head(page_to, to);
    }
  }
  bool has_items() const { return item_count_ != 0; }
  size_t item_count() const { return item_count_; }

  // The first address at or after ea and below end whose flag word satisfies pred;
  // NO_ADDRESS when none. Only addresses that exist are looked at.
  address_t find_flags(uint64_t ea, uint64_t end, const std::function<bool(item_flags_t)>& pred) const;

  // Operand information attached to an operand (n) of the item at ea.
  void set_operand_info(address_t ea, int n, const host_operand_info_t& info);
  const host_operand_info_t* operand_info(address_t ea, int n) const;
  void clear_operand_info(address_t ea);

 private:
  // Two-level page table: the space is cut into pages of 4 KB, grouped by 1024 in chunks of
  // 4 MB; a chunk's directory is allocated when something in it is written, so a lookup
  // is two array accesses and an untouched chunk costs one null pointer.
  static constexpr uint64_t kSpaceEnd = uint64_t(1) << 32;
  static constexpr uint32_t kPageBits = 12;
  static constexpr uint32_t kPageSize = 1u << kPageBits;
  static constexpr uint32_t kBitWords = kPageSize / 64;
  static constexpr uint32_t kChunkBits = 10;  // pages per chunk, as a power of two
  static constexpr uint32_t kChunkShift = kPageBits + kChunkBits;
  static constexpr uint32_t kChunks = 1u << (32 - kChunkShift);
  using Bits = std::array<uint64_t, kBitWords>;
  static constexpr item_flags_t kFirstMark = HOST_FF_COMMENT;  // the address bits above the class
  static constexpr int kMarkCount = 5;                         // 0x800 .. 0x8000

  enum class Enabled : uint8_t { none, partly, wholly };
  // Heads of items and the last addresses of items that begin and end in the page: an
  // item's size is the distance from its head to the next "last" address, and at most one
  // item per page (the page's last) goes on past it. Instructions follow each other, so
  // the address before a head is nearly always the last of an item: last addresses are
  // kept as where that does not hold (around gaps, at the page's end), in the few words
  // of the bitmap that are not 0, where the whole bitmap would take 512 bytes.
  class ItemBits {
   public:
    Bits head{};
    // Makes or removes the item with its head at head_off and its last address at last_off
    // (kPastPage: it goes on past the page); the caller knows it is not there, or is.
    void toggle_item(uint32_t head_off, uint32_t last_off);
    // The last address of the item whose head is at h; -1 when it goes on past the page.
    int last_of(uint32_t h) const {
      const uint32_t w = h >> 6, bit = h & 63;
      // Mostly the next head, or the difference that ends the last item made, is in the
      // same word: so is the item's last address.
      const uint64_t differs = difference_word(w) & (~uint64_t(0) << bit);
      if (const uint64_t after = bit == 63 ? 0 : head[w] & (~uint64_t(0) << (bit + 1))) {
        const uint32_t next = static_cast<uint32_t>(std::countr_zero(after));
        const uint64_t earlier = differs & ((uint64_t(1) << (next - 1)) - 1);
        return static_cast<int>(w * 64 + (earlier ? std::countr_zero(earlier) : next - 1));
      }
      if (differs) return static_cast<int>(w * 64 + std::countr_zero(differs));
      return last_beyond_word(h);
    }
    static constexpr uint32_t kPastPage = kPageSize;

   private:
    // Both follow from the heads: items do not overlap, so the item at h ends before the
    // next head, at the address before it unless a last address differs earlier, and the
    // addresses between them imply nothing. A difference where a head follows cancels an
    // implied one (a gap), and is never the first difference after a head.
    int first_difference(uint32_t from) const;
    // last_of when nothing follows h in its word: the first difference, unless a head
    // comes at or before it.
    int last_beyond_word(uint32_t h) const;
    uint64_t difference_word(uint32_t w) const { return slot_[w] ? differ_[slot_[w] - 1] : 0; }
    // Flips the differences of mask in word w (the address before a head changes what is
    // implied there when the head comes or goes; a last address comes or goes itself).
    void flip(uint32_t w, uint64_t mask);

    static_assert(kBitWords == 64, "one bit of differ_words_ a word");
    uint64_t differ_words_ = 0;            // bit w: word w of the differences is not 0
    std::array<uint8_t, kBitWords> slot_{};  // by word: its index in differ_ + 1, 0 for none
    std::vector<uint64_t> differ_;          // the words that are not 0, in order
  };
  // 16 bits of some of a page's words, kept only where they are not 0. Words are read far
  // more often than written: a read looks at the few entries of its 64 offsets only.
  class SparseBits {
   public:
    uint32_t get(uint32_t off) const {
      const uint32_t block = off >> 6;
      if (!(blocks_ >> block & 1)) return 0;
      for (uint32_t i = starts_[block], end = starts_[block + 1]; i < end; ++i)
        if (entries_[i] >> 16 == off) return entries_[i] & 0xFFFFu;
      return 0;
    }
    void put(uint32_t off, uint32_t bits) {
      if (bits || blocks_ >> (off >> 6) & 1) store(off, bits);
    }
    bool empty() const { return entries_.empty(); }

   private:
    void store(uint32_t off, uint32_t bits);

    std::vector<uint32_t> entries_;       // offset << 16 | bits, by offset
    std::unique_ptr<uint16_t[]> starts_;  // index of the first entry of each 64 offsets, and the end
    uint64_t blocks_ = 0;                 // bit i: an entry's offset is in [64 i, 64 i + 64)
  };
  struct Page {
    std::unique_ptr<uint8_t[]> values;      // byte values; null: no byte has one
    std::unique_ptr<Bits> valued;           // which bytes have one; null (with values): all
    uint16_t valued_count = 0;              // bits set in valued
    // Address bits 0x800 << i by addresses, each allocated when first set: references and
    // extra lines lie at a good part of the instructions, the others at few.
    std::array<std::unique_ptr<Bits>, kMarkCount> marks;
    uint8_t marks_made = 0;                 // bit i: marks[i] is allocated
    SparseBits high;                        // bits 16 .. 31, shifted down 16
    std::unique_ptr<ItemBits> items;        // null: no item was ever made here
    std::unique_ptr<Bits> data_heads;       // heads of data items (the others are code)
    std::unique_ptr<Bits> enabled_bits;     // the addresses that exist when partly enabled
    // An item begun on an earlier page that covers the page's first address: every page
    // it covers knows its head and last address, so nothing is scanned across pages.
    address_t cover_head = 0;
    address_t cover_last = 0;
    uint16_t heads = 0;
    Enabled enabled = Enabled::none;
    bool covered = false;
  };
  struct Chunk {
    std::array<Page, 1u << kChunkBits> pages;
    uint32_t heads = 0;
  };

  const Page* page(address_t ea) const {
    const Chunk* c = chunks_[ea >> kChunkShift].get();
    return c ? &c->pages[(ea >> kPageBits) & ((1u << kChunkBits) - 1)] : nullptr;
  }
  Page* page(address_t ea) { return const_cast<Page*>(std::as_const(*this).page(ea)); }
  Page& page_for_write(address_t ea);
  // The page of ea, for writing its word; nullptr: ea does not exist.
  Page* page_for_word(address_t ea);
  static item_flags_t word(const Page& p, uint32_t off);  // as stored (tails not derived)
  // Whether the page's offset off heads a code item (a head that is not a data head).
  static bool code_head_in(const Page& p, uint32_t off);
  // Gives [from, to) of the page values (written by the caller) or takes them away.
  static void mark_valued(Page& p, uint32_t from, uint32_t to);
  static void clear_valued(Page& p, uint32_t from, uint32_t to);
  void enable_pages(uint64_t start, uint64_t end);
  // The head of the item holding ea, if any (ea itself when it is one).
  std::optional<address_t> item_over(address_t ea) const;
  // First head in [from, limit), or kSpaceEnd; last head in [from, limit), or kSpaceEnd.
  uint64_t first_head(uint64_t from, uint64_t limit) const;
  uint64_t last_head(uint64_t from, uint64_t limit) const;
  void remove_item(address_t head, uint64_t end);

  std::map<uint64_t, uint64_t> ranges_;  // start -> end, merged
  std::array<std::unique_ptr<Chunk>, kChunks> chunks_;
  std::bitset<kChunks> chunk_enabled_;   // of chunks without a directory: wholly enabled
  size_t item_count_ = 0;
  // Operand information is rare; keyed by address first so that dropping an address's
  // (on every undefine) is one hash probe.
  std::unordered_map<address_t, std::map<int, host_operand_info_t>> opinfo_;
  uint64_t value_generation_ = 0;
};

}  // namespace zelk
