// The classic records of a local or parameter (S_BPREL32, S_REGREL32, S_REGISTER), which
// MSVC writes beside the S_LOCAL of the same variable.
#pragma once

#include <cstdint>
#include <string_view>

#include <llvm/DebugInfo/CodeView/CVRecord.h>

#include "model/base/symbol.h"

namespace zelk::pdb {

// What a classic record (S_BPREL32, S_REGREL32, S_REGISTER) says of its variable; frame_base is
// the register S_BPREL32 counts from.
struct ClassicLocal {
  std::string_view name;
  uint32_t type = 0;
  uint8_t location = loc_null;
  uint16_t register_id = 0;
  int32_t offset = 0;
};

bool read_classic(const llvm::codeview::CVSymbol& sym, uint16_t frame_base, ClassicLocal& out);

}  // namespace zelk::pdb
