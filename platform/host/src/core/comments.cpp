#include "core/comments.h"

namespace zelk {

void CommentTable::clear() {
  texts_by_ea_.clear();
  lines_by_ea_.clear();
  comments_.clear();
  free_comments_.clear();
  line_blocks_.clear();
  line_blocks_.shrink_to_fit();
  line_count_ = 0;
  texts_.clear();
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
  if (n->empty()) texts_by_ea_.erase(ea);
}

const std::string* CommentTable::comment(address_t ea, bool repeatable) const {
  const Texts* n = texts_by_ea_.get(ea);
  if (!n) return nullptr;
  uint32_t slot = repeatable ? n->repeatable : n->comment;
  return slot == kNone ? nullptr : &comments_[slot];
}

void CommentTable::add_line(address_t ea, std::string_view line, bool before) {
  Lines* n = lines_by_ea_.insert(Lines{ea}).first;
  Chain& c = before ? n->before : n->after;
  const uint32_t at = line_count_++;
  if ((at >> kLineBlockBits) == line_blocks_.size()) line_blocks_.push_back(std::make_unique<Line[]>(size_t(1) << kLineBlockBits));
  Line& l = this->line(at);
  l.text = texts_.intern(line);
  if (c.last == kNone) {
    l.next = at;  // a ring of one
  } else {
    l.next = this->line(c.last).next;
    this->line(c.last).next = at;
  }
  c.last = at;
}

const std::vector<std::string>* CommentTable::lines(address_t ea, bool before) const {
  const Lines* n = lines_by_ea_.get(ea);
  if (!n || (before ? n->before : n->after).last == kNone) return nullptr;
  lines_copy_.clear();
  for (std::string_view l : LineRange(this, before ? n->before : n->after)) lines_copy_.emplace_back(l);
  return &lines_copy_;
}

bool CommentTable::has_comment(address_t ea) const {
  const Texts* n = texts_by_ea_.get(ea);
  return n && (n->comment != kNone || n->repeatable != kNone);
}

bool CommentTable::has_lines(address_t ea) const {
  const Lines* n = lines_by_ea_.get(ea);
  return n && (n->before.last != kNone || n->after.last != kNone);
}

}  // namespace zelk
