// Names of addresses: one name per address, each name on at most one address.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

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
  const std::map<address_t, std::string>& all() const { return by_ea_; }

 private:
  std::map<address_t, std::string> by_ea_;
  std::unordered_map<std::string, address_t> by_name_;
};

}  // namespace zelk
