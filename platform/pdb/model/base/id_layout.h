// Where the ids of each kind of symbol live: ranges above the TPI's type indexes, laid out by
// the model once its readers know their sizes, and read by every decoder that gives an id.
#pragma once

#include <cstdint>
#include <vector>

namespace zelk::pdb {

constexpr uint32_t none = 0xFFFFFFFFu;
constexpr uint32_t no_type_id = 0x0FFF;  // the id of T_NOTYPE (the "..." argument)

struct IdLayout {
  uint32_t exe = 0;
  uint32_t compiland_base = 0;
  uint32_t details_base = 0;
  uint32_t module_count = 0;
  std::vector<uint32_t> module_base;  // module_count + 1 entries
  uint32_t symrec_base = 0;
  uint32_t symrec_end = 0;
  uint32_t member_base = 0;
  uint32_t member_end = 0;
  uint32_t arg_base = 0;
  uint32_t arg_end = 0;
};

}  // namespace zelk::pdb
