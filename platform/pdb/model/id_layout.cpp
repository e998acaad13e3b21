// The ids of the symbols, laid out once the readers know how many of each kind there are.
#include <algorithm>

#include "model/model_impl.h"

namespace zelk::pdb {

// One 64-bit cursor hands out adjoining id ranges in a fixed order: exe, compilands, details,
// modules, symbol records, members, arguments. The ids hold only when this returns true.
bool PdbModel::Impl::layout_ids(OpenResult& result) {
  // Rounded up to a multiple of 0x1000: a type end of 0x01234567 gives 0x01235000.
  uint64_t base = std::max<uint64_t>(0x01000000u, (uint64_t{types.tpi().end()} + 0xFFF) & ~uint64_t{0xFFF});
  uint64_t next = base;
  ids.exe = static_cast<uint32_t>(next++);
  ids.module_count = static_cast<uint32_t>(modules.size());
  ids.compiland_base = static_cast<uint32_t>(next);
  next += modules.size();
  ids.details_base = static_cast<uint32_t>(next);
  next += modules.size();
  ids.module_base.clear();
  for (uint32_t i = 0; i < modules.size(); ++i) {
    ids.module_base.push_back(static_cast<uint32_t>(next));
    next += modules.stream_size(i) / 4 + 4;
    // Stopping before the last module leaves module_base too short, which the size test below
    // turns into failure.
    if (next > 0xF0000000u) break;
  }
  // The closing entry ends the last module's range.
  ids.module_base.push_back(static_cast<uint32_t>(next));
  const uint32_t symrec_size = globals.stream_size();
  ids.symrec_base = static_cast<uint32_t>(next);
  // Record ids are the byte offset divided by 4, so a 400-byte stream reserves 104 ids.
  next += symrec_size / 4 + 4;
  ids.symrec_end = static_cast<uint32_t>(next);
  ids.member_base = static_cast<uint32_t>(next);
  const std::vector<OwnerRange>& members = types.member_owners();
  if (!members.empty()) next += uint64_t{members.back().start} + members.back().count;
  ids.member_end = static_cast<uint32_t>(next);
  ids.arg_base = static_cast<uint32_t>(next);
  const std::vector<OwnerRange>& args = types.arg_owners();
  if (!args.empty()) next += uint64_t{args.back().start} + args.back().count;
  ids.arg_end = static_cast<uint32_t>(next);
  // The casts above may have truncated, but the cursor only grows, so testing its final value
  // covers them all.
  if (next >= 0xFFFF0000u || ids.module_base.size() != modules.size() + 1) {
    result.error = OpenError::limit;
    result.message = "too many symbols to number";
    return false;
  }
  return true;
}

}  // namespace zelk::pdb
