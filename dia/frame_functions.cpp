#include "dia/frame_functions.h"

namespace DIA {

void frame_functions_t::insert(const DiaSymbol& record) {
  const frame_function_t function{record.relativeVirtualAddress, record.symTag, static_cast<bool>(record.type)};
  const auto [place, added] = index_.find_or_add(address_tag_index_t::key(record.relativeVirtualAddress, record.symTag),
                                                 static_cast<uint32_t>(functions_.size()));
  if (added)
    functions_.push_back(function);
  else
    functions_[place] = function;
}

void frame_functions_t::clear() {
  std::vector<frame_function_t>().swap(functions_);
  index_.clear();
}

} // namespace DIA
