#include "code/settled_code.h"

#include <algorithm>

#include "code/x86_decoder.h"
#include "code/xref_table.h"
#include "core/database.h"

namespace zelk::code {

namespace {

uint64_t segments_digest() {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001b3ull; };
  for (const auto& e : db().segments().entries()) {
    mix(e->record.start);
    mix(e->record.end);
    mix(e->record.type);
  }
  mix(db().segments().count());
  return h;
}

}  // namespace

void SettledCode::check_inputs() {
  const uint64_t generation = db().space().value_generation();
  const uint64_t segments = segments_digest();
  if (generation == value_generation_ && segments == segments_) return;
  pages_.clear();
  value_generation_ = generation;
  segments_ = segments;
}

bool SettledCode::contains(address_t ea) {
  check_inputs();
  auto it = pages_.find(ea >> kPageBits);
  if (it == pages_.end()) return false;
  const uint32_t bit = ea & ((1u << kPageBits) - 1);
  return ((*it->second)[bit / 64] >> (bit % 64)) & 1;
}

void SettledCode::insert(address_t ea) {
  check_inputs();
  auto& page = pages_[ea >> kPageBits];
  if (!page) page = std::make_unique<Page>(Page{});
  const uint32_t bit = ea & ((1u << kPageBits) - 1);
  (*page)[bit / 64] |= uint64_t(1) << (bit % 64);
}

void SettledCode::forget(uint64_t start, uint64_t end) {
  for (uint64_t a = start; a < end;) {
    auto it = pages_.find(static_cast<uint32_t>(a >> kPageBits));
    const uint64_t page_end = ((a >> kPageBits) + 1) << kPageBits;
    if (it == pages_.end()) {
      a = page_end;
      continue;
    }
    for (; a < end && a < page_end; ++a) {
      const uint32_t bit = static_cast<uint32_t>(a) & ((1u << kPageBits) - 1);
      (*it->second)[bit / 64] &= ~(uint64_t(1) << (bit % 64));
    }
  }
}

void SettledCode::forget_flow_into(address_t head, uint64_t end) {
  // The instruction that falls through into head starts at most one instruction's length
  // before it; those that jump to it refer to it.
  forget(head >= kMaxInsnLength ? head - kMaxInsnLength : 0, end);
  for (const Xref& x : xrefs().refs_to(head)) forget(x.from, uint64_t(x.from) + 1);
}

void SettledCode::clear() {
  pages_.clear();
  value_generation_ = 0;
  segments_ = 0;
}

SettledCode& settled_code() {
  static SettledCode instance;
  return instance;
}

}  // namespace zelk::code
