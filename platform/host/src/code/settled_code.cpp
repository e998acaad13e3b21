/*
 * Keeps one bit per address, in bitmaps of 4096 addresses made on first insert, for instructions
 * the analysis can pass over. Lookups and inserts first compare the byte generation and segment
 * shapes with those the marks were made under, and drop every mark on a difference. The forget
 * calls clear bits for narrower changes, and a live Walk spares the segment comparison.
 */
#include "code/settled_code.h"

#include <algorithm>

#include "code/x86_decoder.h"
#include "code/xref_table.h"
#include "database/database.h"

namespace zelk::code {

void SettledCode::drop_pages() {
  // The cached pointer leads into these pages, so it must be reset with them or page_of would
  // return freed memory.
  pages_.clear();
  last_page_ = nullptr;
}

bool SettledCode::segments_unchanged() const {
  const auto& entries = db().segments().entries();
  if (entries.size() != segments_.size()) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const host_segment_record_t& r = entries[i]->record;
    if (!(segments_[i] == SegmentShape{r.start, r.end, r.type})) return false;
  }
  return true;
}

void SettledCode::check_inputs() {
  const uint64_t generation = db().space().value_generation();
  // Inside a walk only the segment comparison is skipped; a new byte generation still drops the
  // marks.
  if (generation == value_generation_ && (walks_ > 0 || segments_unchanged())) return;
  drop_pages();
  value_generation_ = generation;
  segments_.clear();
  for (const auto& e : db().segments().entries()) segments_.push_back({e->record.start, e->record.end, e->record.type});
}

SettledCode::Page* SettledCode::page_of(address_t ea) {
  const uint32_t key = ea >> kPageBits;
  if (last_page_ && last_key_ == key) return last_page_;
  auto it = pages_.find(key);
  if (it == pages_.end()) return nullptr;
  last_key_ = key;
  last_page_ = it->second.get();
  return last_page_;
}

bool SettledCode::contains(address_t ea) {
  check_inputs();
  const Page* page = page_of(ea);
  if (!page) return false;
  // For 0x401234 the page is 0x401 and the bit 0x234 = 564: word 8, bit 52.
  const uint32_t bit = ea & ((1u << kPageBits) - 1);
  return ((*page)[bit / 64] >> (bit % 64)) & 1;
}

void SettledCode::insert(address_t ea) {
  check_inputs();
  Page* page = page_of(ea);
  if (!page) {
    auto& slot = pages_[ea >> kPageBits];
    slot = std::make_unique<Page>(Page{});
    page = slot.get();
  }
  const uint32_t bit = ea & ((1u << kPageBits) - 1);
  (*page)[bit / 64] |= uint64_t(1) << (bit % 64);
}

void SettledCode::forget(uint64_t start, uint64_t end) {
  for (uint64_t a = start; a < end;) {
    auto it = pages_.find(static_cast<uint32_t>(a >> kPageBits));
    const uint64_t page_end = ((a >> kPageBits) + 1) << kPageBits;
    if (it == pages_.end()) {
      // No page means no marks, so a wide range costs one lookup per 4096 addresses.
      a = page_end;
      continue;
    }
    for (; a < end && a < page_end; ++a) {
      const uint32_t bit = static_cast<uint32_t>(a) & ((1u << kPageBits) - 1);
      (*it->second)[bit / 64] &= ~(uint64_t(1) << (bit % 64));
    }
  }
}

// Also clears marks before head that do not flow into it; losing one only costs another analysis.
void SettledCode::forget_flow_into(address_t head, uint64_t end) {
  // The instruction that falls through into head starts at most one instruction's length
  // before it; those that jump to it refer to it.
  forget(head >= kMaxInsnLength ? head - kMaxInsnLength : 0, end);
  for (const Xref& x : xrefs().refs_to(head)) forget(x.from, uint64_t(x.from) + 1);
}

SettledCode::Walk::Walk() {
  SettledCode& s = settled_code();
  // Before the walk counts: the segments are compared this once.
  if (s.walks_ == 0) s.check_inputs();
  ++s.walks_;
}

// A count, not a flag: an inner walk's end leaves the outer one in force.
SettledCode::Walk::~Walk() { --settled_code().walks_; }

void SettledCode::clear() {
  drop_pages();
  value_generation_ = 0;
  segments_.clear();
}

SettledCode& settled_code() {
  static SettledCode instance;
  return instance;
}

}  // namespace zelk::code
