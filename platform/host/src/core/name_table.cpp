/*
 * Keeps a two-way map between addresses and names over one stored copy of each text. by_ea_ holds
 * an index into texts_, and by_name_ is keyed by views into those same strings, so a text must not
 * change or go away while its view is still a key. set() checks the name, drops the address's old
 * one through remove(), then fills a slot that remove() freed or adds one at the end.
 */
#include "core/name_table.h"

#include <cctype>

namespace zelk {

namespace {

// Characters of names besides letters and digits: those of decorated C and C++ names,
// scopes, templates and destructors.
bool is_name_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up are refused whatever the C locale says about them.
  if (u >= 0x80) return false;
  if (std::isalnum(u)) return true;
  switch (c) {
    case '_': case '$': case '?': case '@': case '.': case ':':
    case '<': case '>': case '`': case '\'': case '~':
      return true;
    default:
      return false;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_valid_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || is_digit(name[0])) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

bool validate_name(std::string& name) {
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  if (name.empty()) return false;
  for (char& c : name)
    if (!is_name_char(c)) c = '_';
  // The digit is overwritten, not prefixed, so the length limit still holds: "9abc" becomes
  // "_abc".
  if (is_digit(name[0])) name[0] = '_';
  return true;
}

void NameTable::clear() {
  by_ea_.clear();
  texts_.clear();
  free_texts_.clear();
  by_name_.clear();
}

SetName NameTable::set(address_t ea, std::string_view name) {
  if (!is_valid_name(name)) return SetName::invalid;
  auto other = by_name_.find(name);
  // Setting the name an address already has ends here, leaving its stored text in place.
  if (other != by_name_.end()) return other->second == ea ? SetName::ok : SetName::taken;
  remove(ea);
  uint32_t text;
  if (free_texts_.empty()) {
    text = static_cast<uint32_t>(texts_.size());
    texts_.emplace_back(name);
  } else {
    text = free_texts_.back();
    free_texts_.pop_back();
    texts_[text] = std::string(name);
  }
  by_ea_.insert(Named{ea, text});
  // The key must view the stored string, as the caller's text may not outlive the call.
  by_name_.emplace(texts_[text], ea);
  return SetName::ok;
}

bool NameTable::remove(address_t ea) {
  auto it = by_ea_.find(ea);
  if (it == by_ea_.end()) return false;
  std::string& text = texts_[it->text];
  // Must come before the text is cleared: the map's key is a view of it.
  by_name_.erase(text);
  text = std::string();
  free_texts_.push_back(it->text);
  by_ea_.erase(it);
  return true;
}

const std::string* NameTable::name(address_t ea) const {
  const Named* n = by_ea_.get(ea);
  return n ? &texts_[n->text] : nullptr;
}

address_t NameTable::address(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? NO_ADDRESS : it->second;
}

}  // namespace zelk
