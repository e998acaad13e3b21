// The instruction types of the x86 decoder: one row each, with the features the host and
// the plug-ins ask about and the name the dump shows.
#pragma once

#include <cstdint>

#include "zelk/host_code.h"

namespace zelk::code {

struct InstructionTypeInfo {
  uint16_t instruction_type;
  const char* name;
  uint32_t features;  // HOST_CF_*
};

// The row of an instruction type, nullptr for a value that is none.
const InstructionTypeInfo* instruction_type_info(uint16_t instruction_type);

// The instruction type of a Capstone x86 instruction id; HOST_INSN_OTHER when it has no
// type of its own (the decoder then looks at Capstone's groups).
uint16_t instruction_type_of_capstone(unsigned id);

// The features of an instruction type (0 for a value that is none).
inline uint32_t features_of(uint16_t instruction_type) {
  const InstructionTypeInfo* info = instruction_type_info(instruction_type);
  return info ? info->features : 0;
}

// A 32-bit register operand naming reg.
inline bool is_reg32(const host_insn_operand_t& op, uint16_t reg) {
  return op.type == HOST_OP_REG && op.reg == reg && op.dtype == HOST_OPW_DWORD;
}

}  // namespace zelk::code
