/*
 * Keeps the two-way table between addresses and names, and decides which texts may be names. The
 * two maps mirror each other: set() and remove() change both, so a name found one way is found the
 * other way too. set() refuses text that is_valid_name() rejects and does not repair it;
 * validate_name() does that.
 */
#include "names/name_table.h"

#include <cctype>

namespace zelk {

namespace {

// Characters of names besides letters and digits: those of decorated C and C++ names,
// scopes, templates and destructors.
bool is_name_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Settled before isalnum(), whose answer for these bytes depends on the locale.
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
  if (is_digit(name[0])) name[0] = '_';
  return true;
}

void NameTable::clear() {
  by_ea_.clear();
  by_name_.clear();
}

SetName NameTable::set(address_t ea, std::string_view name) {
  if (!is_valid_name(name)) return SetName::invalid;
  std::string key(name);
  auto other = by_name_.find(key);
  // Both answers change nothing: on taken, ea keeps the name it had.
  if (other != by_name_.end()) return other->second == ea ? SetName::ok : SetName::taken;
  // Without this by_name_ would still lead from the old name to ea.
  remove(ea);
  by_ea_[ea] = key;
  by_name_.emplace(std::move(key), ea);
  return SetName::ok;
}

bool NameTable::remove(address_t ea) {
  auto it = by_ea_.find(ea);
  if (it == by_ea_.end()) return false;
  // This erase comes first because its key is the string held by the by_ea_ entry.
  by_name_.erase(it->second);
  by_ea_.erase(it);
  return true;
}

const std::string* NameTable::name(address_t ea) const {
  auto it = by_ea_.find(ea);
  return it == by_ea_.end() ? nullptr : &it->second;
}

address_t NameTable::address(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? NO_ADDRESS : it->second;
}

}  // namespace zelk
