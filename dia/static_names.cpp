/*
 * Maps addresses to name texts packed into blocks that never move, so a pointer from find holds
 * until clear, even after store replaces the name.
 */
#include "dia/static_names.h"

#include <cstring>

namespace DIA {

const char* static_names_t::find(uint32_t address) const {
  const auto found = places_.find(address);
  return found == places_.end() ? nullptr : found->second;
}

void static_names_t::store(uint32_t address, std::string_view name, bool replace) {
  const auto found = places_.find(address);
  if (found == places_.end())
    places_.emplace(address, keep_text(name));
  else if (replace)
    found->second = keep_text(name);
}

const char* static_names_t::keep_text(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  const std::size_t size = name.size() + 1;
  char* text;
  if (size > block_size / 4) {
    // A long name gets a block of its own; the room left in the last one stays in use.
    long_texts_.push_back(std::make_unique<char[]>(size));
    text = long_texts_.back().get();
  } else {
    // block_used_ starts at block_size, so the first short name allocates a block; later, 65530
    // used plus 10 needed passes 65536 and opens a new one, leaving 6 bytes unused.
    if (block_used_ + size > block_size) {
      blocks_.push_back(std::make_unique<char[]>(block_size));
      block_used_ = 0;
    }
    text = blocks_.back().get() + block_used_;
    block_used_ += size;
  }
  std::memcpy(text, name.data(), name.size());
  text[name.size()] = '\0';
  return text;
}

void static_names_t::clear() {
  std::unordered_map<uint32_t, const char*>().swap(places_);
  std::vector<std::unique_ptr<char[]>>().swap(blocks_);
  std::vector<std::unique_ptr<char[]>>().swap(long_texts_);
  // Counts the missing last block as full, so the next short name allocates before blocks_.back()
  // is read.
  block_used_ = block_size;
}

} // namespace DIA
