#include "code/alignment_padding.h"

#include <algorithm>

#include "code/code_flow.h"
#include "code/x86_decoder.h"
#include "database/database.h"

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

namespace {

bool decodes_as_call(address_t ea) {
  host_decoded_insn_t insn;
  return is_code_head(ea) && decode_at(ea, insn) > 0 &&
         (insn.instruction_type == HOST_INSN_CALL || insn.instruction_type == HOST_INSN_CALLI);
}

}  // namespace

address_t end_before_padding(address_t start, address_t end) {
  // From the end backwards: only the padding at the tail and the item before it are decoded.
  auto& space = db().space();
  for (address_t a = end; a > start;) {
    const address_t head = space.prev_head(a, start);
    if (head == NO_ADDRESS) break;
    const address_t head_end = static_cast<address_t>(std::min<uint64_t>(space.item_end(head), end));
    host_decoded_insn_t insn;
    if (!is_code_head(head) || decode_at(head, insn) <= 0 || !is_alignment_padding(insn)) return head_end;
    // The int3 right behind a call is the trap of a call that never returns, not padding.
    if (insn.instruction_type == HOST_INSN_INT3 && head > start) {
      const address_t before = space.prev_head(head, start);
      if (before != NO_ADDRESS && space.item_end(before) == head && decodes_as_call(before)) return head_end;
    }
    a = head;
  }
  return start;
}

}  // namespace zelk::code
