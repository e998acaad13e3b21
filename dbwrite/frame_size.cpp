/*
 * Walks a function's code from its start and takes the local size from the first instruction that
 * settles it: a constant change of ESP, or a call of the stack-probe routine, whose size is then
 * sought backwards from the call. A result of 0 means the prologue gave no answer, and the host's
 * own figure stands in. The helpers share the host's single decoded-instruction record, so each
 * decode replaces what the one before left there.
 */
#include "dbwrite/frame_size.h"

#include <cstring>
#include <stdexcept>

#include "dbwrite/regex_pattern.h"
#include "zelk/host_bytes.h"
#include "zelk/host_code.h"
#include "zelk/host_names.h"

namespace {

// The stack-probe routine, called directly or through its import cell.
constexpr char stack_probe_pattern[] = "^(?:__imp_)?_*chkstk$";

// On success host_decoded_insn holds the instruction at ea; both callers read it straight
// afterwards.
bool decodes_as_code(uint32_t ea) {
  return (host_get_flags(ea) & HOST_FF_CLASS_MASK) == HOST_FF_CODE && host_decode_insn(ea) > 0;
}

// Signed, so that FFFFFFF0h reads as -16.
int32_t immediate(const host_insn_operand_t& op) { return static_cast<int32_t>(op.value); }

bool calls_stack_probe(const regex_pattern_t& probe, uint32_t target) {
  if (!(host_get_flags(target) & HOST_FF_NAME)) return false;
  char name[512];
  if (host_get_name(NO_ADDRESS, target, name, sizeof name) == 0) return false;
  return probe.find(name, static_cast<int>(strlen(name)), 0, 0) >= 0;
}

// The size loaded into EAX before the probe call at ea; 0 when none.
uint32_t probe_size_before(uint32_t ea, uint32_t start) {
  // Going backwards finds the load nearest the call: mov eax, 2000h before the call gives 2000h.
  for (uint32_t p = host_prev_head(ea, start); p != NO_ADDRESS; p = host_prev_head(p, start)) {
    if (!decodes_as_code(p)) continue;
    const host_decoded_insn_t& insn = host_decoded_insn;
    bool loads_register = insn.instruction_type == HOST_INSN_MOV || insn.instruction_type == HOST_INSN_MOVSX ||
                          insn.instruction_type == HOST_INSN_MOVZX;
    if (loads_register && insn.ops[0].type == HOST_OP_REG &&
        insn.ops[0].reg == HOST_R_EAX && insn.ops[1].type == HOST_OP_IMM) {
      int32_t value = immediate(insn.ops[1]);
      return value > 0 ? static_cast<uint32_t>(value) : 0;
    }
  }
  return 0;
}

// What the prologue allocates; 0 when it does not say.
uint32_t prologue_size(const host_function_record_t* pfn) {
  regex_pattern_t probe;
  const char* error = nullptr;
  int offset = 0;
  probe.compile(stack_probe_pattern, 0, &error, &offset, nullptr);

  for (uint32_t ea = pfn->start; ea < pfn->end; ea = host_next_head(ea, pfn->end)) {
    if (!decodes_as_code(ea)) continue;
    const host_decoded_insn_t& insn = host_decoded_insn;
    const host_insn_operand_t& op0 = insn.ops[0];
    const host_insn_operand_t& op1 = insn.ops[1];
    if (op0.type == HOST_OP_REG && op0.reg == HOST_R_ESP) {
      if (op1.type == HOST_OP_IMM && insn.instruction_type == HOST_INSN_SUB) {
        int32_t value = immediate(op1);
        return value > 0 ? static_cast<uint32_t>(value) : 0;
      }
      // add esp, -16 allocates too: negating it as unsigned gives 16 and stays defined for the
      // lowest int32_t.
      if (op1.type == HOST_OP_IMM && insn.instruction_type == HOST_INSN_ADD) {
        int32_t value = immediate(op1);
        return value < 0 ? 0u - static_cast<uint32_t>(value) : 0;
      }
      // Another write to ESP, such as and esp, -8, ends the search without a size; an instruction
      // that only reads ESP is passed over.
      if (host_insn_has_feature(insn.instruction_type, HOST_CF_CHG1)) return 0;
      continue;
    }
    uint32_t target = op0.addr;  // the call's target, or the cell it calls through
    if (host_is_call_insn(ea) && calls_stack_probe(probe, target))
      return probe_size_before(ea, pfn->start);
  }
  return 0;
}

}  // namespace

uint32_t get_frame_size(const host_function_record_t* pfn) {
  if (pfn == nullptr) throw std::invalid_argument("NULL function pointer");
  if (host_processor.id != 0) return pfn->local_size;
  uint32_t size = prologue_size(pfn);
  return size != 0 ? size : pfn->local_size;
}
