// Names of addresses: one name per address, each name on at most one address.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/sorted_pages.h"
#include "zelk/host_types.h"

namespace zelk {

// Longest name the host keeps (the plug-ins' buffers are 512 bytes with the NUL).
constexpr size_t kMaxNameLength = 511;

// True when the host accepts the text as a name: not empty, not too long, no character
// outside the allowed set, not starting with a digit.
ZELK_HOST_API bool is_valid_name(std::string_view name);
// Makes a name acceptable in place: every forbidden character becomes '_' (never longer;
// a leading digit gets '_' in its place). False when nothing acceptable can be made.
ZELK_HOST_API bool validate_name(std::string& name);

enum class SetName { ok, invalid, taken };

class ZELK_HOST_API NameTable {
 public:
  void clear();
  // Gives ea the name (replacing its old one). Does not touch flags (Database does).
  SetName set(address_t ea, std::string_view name);
  bool remove(address_t ea);
  const std::string* name(address_t ea) const;
  address_t address(std::string_view name) const;   // NO_ADDRESS when none
  bool empty() const { return by_ea_.empty(); }
  // Calls f(address, name) for every name, by address.
  template <class F>
  void for_each(F&& f) const {
    for (const Named& n : by_ea_) f(n.ea, texts_[n.text]);
  }

 private:
  struct Named {
    address_t ea;
    uint32_t text;  // in texts_
  };
  struct KeyOf {
    static address_t key(const Named& n) { return n.ea; }
  };

  SortedPages<Named, KeyOf> by_ea_;
  std::deque<std::string> texts_;  // a deque: the names stay in place (name() hands them out)
  std::vector<uint32_t> free_texts_;
  std::unordered_map<std::string_view, address_t> by_name_;  // views of texts_
};

}  // namespace zelk
