#include "code/alignment_padding.h"

#include <algorithm>

#include "code/code_flow.h"
#include "code/x86_decoder.h"
#include "core/database.h"

namespace zelk::code {

namespace {

bool is_register(const host_insn_operand_t& op, uint16_t reg) { return op.type == HOST_OP_REG && op.reg == reg; }

// lea r, [r] or [r+0]: r keeps its value.
bool is_lea_to_itself(const host_decoded_insn_t& insn) {
  const host_insn_operand_t& to = insn.ops[0];
  const host_insn_operand_t& from = insn.ops[1];
  if (to.type != HOST_OP_REG || to.dtype != HOST_OPW_DWORD || from.index_reg != HOST_INDEX_NONE) return false;
  if (from.type == HOST_OP_PHRASE) return from.reg == to.reg;
  return from.type == HOST_OP_DISPL && from.reg == to.reg && from.addr == 0;
}

}  // namespace

bool is_alignment_padding(const host_decoded_insn_t& insn) {
  switch (insn.instruction_type) {
    case HOST_INSN_INT3:
    case HOST_INSN_NOP:
      return true;
    case HOST_INSN_LEA:
      return is_lea_to_itself(insn);
    case HOST_INSN_MOV:
      return insn.ops[0].dtype == HOST_OPW_DWORD && is_register(insn.ops[1], insn.ops[0].reg) &&
             insn.ops[0].type == HOST_OP_REG;
    default:
      return false;
  }
}

address_t end_before_padding(address_t start, address_t end) {
  auto& space = db().space();
  address_t kept = start;
  bool after_call = false;
  for (address_t a = start; a < end;) {
    const bool head = space.is_head(a);
    const uint64_t next = head ? space.item_end(a) : uint64_t(a) + 1;
    if (next <= a) break;
    host_decoded_insn_t insn;
    const bool code = is_code_head(a) && decode_at(a, insn) > 0;
    // The int3 right behind a call is the trap of a call that never returns, not padding.
    const bool padding = code && is_alignment_padding(insn) &&
                         !(after_call && insn.instruction_type == HOST_INSN_INT3 && kept == a);
    if (!padding && head) kept = static_cast<address_t>(std::min<uint64_t>(next, end));
    after_call = code && (insn.instruction_type == HOST_INSN_CALL || insn.instruction_type == HOST_INSN_CALLI);
    a = static_cast<address_t>(std::min<uint64_t>(next, end));
  }
  return kept;
}

}  // namespace zelk::code
