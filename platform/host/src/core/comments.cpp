/*
 * Keeps an address's comments and its extra lines in separate stores. Comments sit in numbered
 * slots that are recycled once freed, and a record per address holds the slot numbers. Extra lines
 * become text ids: add_line unpacks the address's run, appends an id and has set_run pack the
 * result again. Readers go back the same way, from packed run to ids to texts.
 */
#include "core/comments.h"

#include <stdexcept>

namespace zelk {

void CommentTable::clear() {
  texts_by_ea_.clear();
  before_by_ea_.clear();
  after_by_ea_.clear();
  far_runs_[0].clear();
  far_runs_[1].clear();
  comments_.clear();
  free_comments_.clear();
  runs_.clear();
  texts_.clear();
  // Both shortcuts refer to the stores just emptied: a kept id or record pointer would make the
  // next add_line use something that is gone.
  last_text_ = kNone;
  last_lines_ = LastLines();
  lines_copy_.clear();
}

uint32_t CommentTable::keep_comment(std::string text) {
  if (!free_comments_.empty()) {
    uint32_t i = free_comments_.back();
    free_comments_.pop_back();
    comments_[i] = std::move(text);
    return i;
  }
  comments_.push_back(std::move(text));
  return static_cast<uint32_t>(comments_.size() - 1);
}

// The slot is emptied, not erased, so the indexes held by other records still hold. Resetting the
// caller's field keeps a slot from being freed twice.
void CommentTable::free_comment(uint32_t& slot) {
  if (slot == kNone) return;
  comments_[slot] = std::string();
  free_comments_.push_back(slot);
  slot = kNone;
}

void CommentTable::set_comment(address_t ea, std::string text, bool repeatable) {
  Texts* n = texts_by_ea_.get(ea);
  if (!n) {
    if (text.empty()) return;
    n = texts_by_ea_.insert(Texts{ea}).first;
  }
  uint32_t& slot = repeatable ? n->repeatable : n->comment;
  if (text.empty()) free_comment(slot);
  else if (slot != kNone) comments_[slot] = std::move(text);
  else slot = keep_comment(std::move(text));
  // A record lives only while it has a comment, so empty() and for_each() need not look for blank
  // ones.
  if (n->empty()) texts_by_ea_.erase(ea);
}

const std::string* CommentTable::comment(address_t ea, bool repeatable) const {
  const Texts* n = texts_by_ea_.get(ea);
  if (!n) return nullptr;
  uint32_t slot = repeatable ? n->repeatable : n->comment;
  return slot == kNone ? nullptr : &comments_[slot];
}

void CommentTable::add_line(address_t ea, std::string_view line, bool before) {
  Lines*& n = last_lines_.at[before];
  if (!n || last_lines_.ea[before] != ea) {
    n = (before ? before_by_ea_ : after_by_ea_).insert(ea, Lines{}).first;
    last_lines_.ea[before] = ea;
  }
  // The addresses of one source line are given the same texts in turn, one address's or one
  // text's at a time: the text another run goes on with, or the one given last, is likely it.
  SharedRuns::Run run = run_of(*n, before);
  const uint32_t shared = runs_.shared_next(run);
  if (shared != SharedRuns::kRoom && texts_.text(shared) == line) last_text_ = shared;
  else if (last_text_ == kNone || texts_.text(last_text_) != line) last_text_ = texts_.intern(line);
  runs_.append(run, last_text_);
  set_run(*n, before, run);
}

// Packs a run: start 100 with 3 lines gives 100 << 6 | 3 = 6403. A count of 63 is the far mark, so
// at most 62 lines fit in place; the third far run is stored as 2 << 6 | 63 = 191.
void CommentTable::set_run(Lines& n, bool before, SharedRuns::Run r) {
  std::vector<SharedRuns::Run>& far = far_runs_[before];
  if ((n.run & kFar) == kFar) {
    // Runs only grow: a far run stays one.
    far[n.run >> kCountBits] = r;
    return;
  }
  if (r.count < kFar && r.start < kStarts) {
    n.run = r.start << kCountBits | r.count;
    return;
  }
  if (far.size() >= kStarts) throw std::length_error("too many long runs of extra lines");
  n.run = static_cast<uint32_t>(far.size()) << kCountBits | kFar;
  far.push_back(r);
}

// After a run at 100 with 3 lines, 103 is expected: a run of 2 there writes 2 << 1 = 4 and no
// start, while one at 110 writes 5, then the zigzag of 7.
uint8_t* CommentTable::LinesBytes::put(uint8_t* out, uint32_t step, const Lines& before, const Lines& n) {
  const uint32_t expected = (before.run >> kCountBits) + (before.run & kFar), start = n.run >> kCountBits;
  out = chunk_bytes::put(out, step);
  out = chunk_bytes::put(out, (n.run & kFar) << 1 | (start != expected));
  return start != expected ? chunk_bytes::put(out, chunk_bytes::zigzag(start - expected)) : out;
}

// Must read the fields in the order put() wrote them and compute the same expected start.
const uint8_t* CommentTable::LinesBytes::get(const uint8_t* in, const Lines& before, uint32_t& step, Lines& n) {
  uint32_t start = (before.run >> kCountBits) + (before.run & kFar), v;
  in = chunk_bytes::get(in, step);
  in = chunk_bytes::get(in, v);
  if (v & 1) {
    uint32_t difference;
    in = chunk_bytes::get(in, difference);
    start += chunk_bytes::unzigzag(difference);
  }
  n.run = start << kCountBits | v >> 1;
  return in;
}

// Both sides share one buffer, so a caller needing before and after together must copy the first
// result.
const std::vector<std::string>* CommentTable::lines(address_t ea, bool before) const {
  const Lines* n = lines_at(ea, before);
  if (!n) return nullptr;
  lines_copy_.clear();
  for (std::string_view l : LineRange(this, run_of(*n, before))) lines_copy_.emplace_back(l);
  return &lines_copy_;
}

bool CommentTable::has_comment(address_t ea) const {
  const Texts* n = texts_by_ea_.get(ea);
  return n && (n->comment != kNone || n->repeatable != kNone);
}

// add_line is what creates these records, so finding one is enough.
bool CommentTable::has_lines(address_t ea) const { return lines_at(ea, true) || lines_at(ea, false); }

}  // namespace zelk
