// The names the own-PDB load sets last, by address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace DIA {

// A hash map of addresses to names whose texts sit one after another in blocks of their own:
// a map of strings costs a node three times the size and a heap block for every longer name,
// and it lives through the frames pass, when the database is at its largest. The map's order
// (that of the names being set) is the one a map of strings with the same stores had.
class static_names_t {
public:
  // The name stored at address, null when none is.
  const char* find(uint32_t address) const;
  // Stores name at address when none is stored there, or in place of the stored one when
  // replace says so. A name ends at its first NUL.
  void store(uint32_t address, std::string_view name, bool replace);
  bool empty() const { return places_.empty(); }
  std::size_t size() const { return places_.size(); }
  // Frees the map and the texts.
  void clear();

  // (address, name) in the map's order.
  std::unordered_map<uint32_t, const char*>::const_iterator begin() const { return places_.begin(); }
  std::unordered_map<uint32_t, const char*>::const_iterator end() const { return places_.end(); }

private:
  const char* keep_text(std::string_view name);

  static constexpr std::size_t block_size = std::size_t(1) << 16;
  std::unordered_map<uint32_t, const char*> places_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> long_texts_;
  std::size_t block_used_ = block_size;  // of the last block
};

} // namespace DIA
