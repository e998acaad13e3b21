// Texts kept once each: an id per distinct text, the bytes in large blocks.
//
// Source files and the source text shown as extra lines repeat a lot (one file name per
// line range, the same lines in every copy of inlined or duplicated code); a string per use
// would cost an allocation and a header each, and seconds to free at exit.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "zelk/host_types.h"

namespace zelk {

class ZELK_HOST_API StringPool {
 public:
  StringPool();
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;
  void clear();

  // The id of the text, the same for equal texts; ids count from 0.
  uint32_t intern(std::string_view text);
  // The text of an id; its bytes stay in place until clear() and are followed by a NUL.
  std::string_view text(uint32_t id) const { return texts_[id]; }
  const char* c_str(uint32_t id) const { return texts_[id].data(); }
  size_t size() const { return texts_.size(); }

 private:
  std::string_view store(std::string_view text);
  void grow_slots();

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_used_ = 0, block_size_ = 0;
  std::vector<std::string_view> texts_;  // by id
  std::vector<uint32_t> slots_;          // open addressing: id + 1, 0 for free
};

}  // namespace zelk
