// Comments (regular and repeatable) and extra lines (before and after an item).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "zelk/host_types.h"

namespace zelk {

struct AddressNotes {
  std::string comment;
  std::string repeatable;
  std::vector<std::string> before;  // extra lines shown above the item
  std::vector<std::string> after;   // extra lines shown below it
  bool empty() const { return comment.empty() && repeatable.empty() && before.empty() && after.empty(); }
};

class ZELK_HOST_API CommentTable {
 public:
  void clear() { notes_.clear(); }
  // Setting an empty comment removes it.
  void set_comment(address_t ea, std::string text, bool repeatable);
  const std::string* comment(address_t ea, bool repeatable) const;
  void add_line(address_t ea, std::string line, bool before);
  const std::vector<std::string>* lines(address_t ea, bool before) const;
  bool has_comment(address_t ea) const;
  bool has_lines(address_t ea) const;
  const std::map<address_t, AddressNotes>& all() const { return notes_; }

 private:
  std::map<address_t, AddressNotes> notes_;
};

}  // namespace zelk
