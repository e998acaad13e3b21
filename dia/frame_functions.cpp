/*
 * Keeps the functions of the frames pass in a vector and hands out one-based places, so that 0 can
 * mean a function not stored yet.
 */
#include "dia/frame_functions.h"

namespace DIA {

void frame_functions_t::insert(const DiaSymbol& record, uint32_t& place) {
  const frame_function_t function{record.relativeVirtualAddress, record.symTag, static_cast<bool>(record.type)};
  if (place == 0 || place > functions_.size()) {
    functions_.push_back(function);
    place = static_cast<uint32_t>(functions_.size());
  } else {
    functions_[place - 1] = function;
  }
}

void frame_functions_t::set_scope_block(uint32_t place, uint32_t block_id) {
  if (place != 0 && place <= functions_.size()) functions_[place - 1].scope_block = block_id;
}

// Swapping with an empty vector frees the storage, which the vector's own clear would keep.
void frame_functions_t::clear() { std::vector<frame_function_t>().swap(functions_); }

} // namespace DIA
