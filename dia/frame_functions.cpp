#include "dia/frame_functions.h"

namespace DIA {

void frame_functions_t::insert(const DiaSymbol& record) {
  const frame_function_t function{record.relativeVirtualAddress, record.symTag, static_cast<bool>(record.type)};
  const uint64_t key = (static_cast<uint64_t>(record.symTag) << 32) | record.relativeVirtualAddress;
  const auto [found, added] = index_.emplace(key, static_cast<uint32_t>(functions_.size()));
  if (added)
    functions_.push_back(function);
  else
    functions_[found->second] = function;
}

void frame_functions_t::clear() {
  std::vector<frame_function_t>().swap(functions_);
  std::unordered_map<uint64_t, uint32_t>().swap(index_);
}

} // namespace DIA
