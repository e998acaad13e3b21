#include "core/comments.h"

namespace zelk {

void CommentTable::set_comment(address_t ea, std::string text, bool repeatable) {
  auto it = notes_.find(ea);
  if (text.empty() && it == notes_.end()) return;
  AddressNotes& n = it != notes_.end() ? it->second : notes_[ea];
  (repeatable ? n.repeatable : n.comment) = std::move(text);
  if (n.empty()) notes_.erase(ea);
}

const std::string* CommentTable::comment(address_t ea, bool repeatable) const {
  auto it = notes_.find(ea);
  if (it == notes_.end()) return nullptr;
  const std::string& s = repeatable ? it->second.repeatable : it->second.comment;
  return s.empty() ? nullptr : &s;
}

void CommentTable::add_line(address_t ea, std::string line, bool before) {
  AddressNotes& n = notes_[ea];
  (before ? n.before : n.after).push_back(std::move(line));
}

const std::vector<std::string>* CommentTable::lines(address_t ea, bool before) const {
  auto it = notes_.find(ea);
  if (it == notes_.end()) return nullptr;
  const auto& v = before ? it->second.before : it->second.after;
  return v.empty() ? nullptr : &v;
}

bool CommentTable::has_comment(address_t ea) const {
  auto it = notes_.find(ea);
  return it != notes_.end() && (!it->second.comment.empty() || !it->second.repeatable.empty());
}

bool CommentTable::has_lines(address_t ea) const {
  auto it = notes_.find(ea);
  return it != notes_.end() && (!it->second.before.empty() || !it->second.after.empty());
}

}  // namespace zelk
