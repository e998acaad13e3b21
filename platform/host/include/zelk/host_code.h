// Instructions, cross references, analysis and SP changes.
#pragma once

#include "zelk/host_records.h"

// Instruction types the plug-ins look at (host_decoded_insn_t::itype).
enum host_itype_t : uint16_t {
  HOST_ITYPE_UNKNOWN = 0,
  HOST_ITYPE_CALL = 1,       // near call
  HOST_ITYPE_CALL_FAR = 2,
  HOST_ITYPE_JMP = 3,        // near jump
  HOST_ITYPE_JMP_FAR = 4,
  HOST_ITYPE_JCC = 5,        // conditional jumps
  HOST_ITYPE_RET = 6,
  HOST_ITYPE_RET_FAR = 7,
  HOST_ITYPE_PUSH = 8,
  HOST_ITYPE_POP = 9,
  HOST_ITYPE_ADD = 10,
  HOST_ITYPE_SUB = 11,
  HOST_ITYPE_MOV = 12,
  HOST_ITYPE_LEA = 13,
  HOST_ITYPE_ENTER = 14,
  HOST_ITYPE_LEAVE = 15,
  HOST_ITYPE_PUSHA = 16,
  HOST_ITYPE_POPA = 17,
  HOST_ITYPE_PUSHF = 18,
  HOST_ITYPE_POPF = 19,
  HOST_ITYPE_INT3 = 20,
  HOST_ITYPE_NOP = 21,
  HOST_ITYPE_HLT = 22,
  HOST_ITYPE_OTHER = 23,     // any other instruction
};

// Features for host_insn_has_feature.
constexpr uint32_t HOST_CF_STOP = 0x0001;    // does not pass execution to the next instruction
constexpr uint32_t HOST_CF_CALL = 0x0002;
constexpr uint32_t HOST_CF_CHG1 = 0x0004;    // changes its first operand
constexpr uint32_t HOST_CF_JUMP = 0x4000;    // jumps through memory or a register

// Register numbers of the decoder (host_insn_operand_t::reg).
enum host_reg_t : uint16_t {
  HOST_R_EAX = 0, HOST_R_ECX, HOST_R_EDX, HOST_R_EBX, HOST_R_ESP, HOST_R_EBP, HOST_R_ESI, HOST_R_EDI,
  HOST_R_R8, HOST_R_R9, HOST_R_R10, HOST_R_R11, HOST_R_R12, HOST_R_R13, HOST_R_R14, HOST_R_R15,
  HOST_R_AL, HOST_R_CL, HOST_R_DL, HOST_R_BL, HOST_R_AH, HOST_R_CH, HOST_R_DH, HOST_R_BH,
  HOST_R_SPL, HOST_R_BPL, HOST_R_SIL, HOST_R_DIL, HOST_R_IP,
  HOST_R_ES, HOST_R_CS, HOST_R_SS, HOST_R_DS, HOST_R_FS, HOST_R_GS,
};

extern "C" {
// Decodes the instruction at ea into host_decoded_insn; its length, 0 when none.
ZELK_HOST_API int host_decode_insn(ea_t ea);
ZELK_HOST_API bool host_insn_has_feature(uint16_t itype, uint32_t mask);
ZELK_HOST_API bool host_is_call_insn(ea_t ea);
// Makes an instruction at ea and queues it for auto-analysis; nonzero on success.
ZELK_HOST_API int host_create_insn(ea_t ea);
// Text of the instruction at ea (for the dump), "" when none.
ZELK_HOST_API size_t host_insn_text(ea_t ea, char* buf, size_t size);

// Reference information of an offset operand.
ZELK_HOST_API bool host_get_reference_info(ea_t ea, int n, host_reference_info_t* ri);
ZELK_HOST_API ea_t host_reference_target(ea_t ea, const host_reference_info_t* ri, uint32_t opval);
ZELK_HOST_API uint8_t host_default_reference_type(ea_t ea);

// Cross references to ea; flags 1: code and data references.
ZELK_HOST_API bool host_first_xref_to(host_xref_walk_t* walk, ea_t ea, int flags);
ZELK_HOST_API bool host_next_xref_to(host_xref_walk_t* walk);
ZELK_HOST_API bool host_first_xref_from(host_xref_walk_t* walk, ea_t ea, int flags);
ZELK_HOST_API bool host_next_xref_from(host_xref_walk_t* walk);

// Auto-analysis: queue a range, run until the queue is empty (false: interrupted).
ZELK_HOST_API void host_analyze_range(ea_t start, ea_t end);
ZELK_HOST_API bool host_wait_for_analysis(void);

// SP changes: the SP delta before the instruction at ea (relative to the function's
// entry), and user-defined changes at the end of an instruction.
ZELK_HOST_API sval_t host_get_sp_delta(host_function_record_t* pfn, ea_t ea);
ZELK_HOST_API sval_t host_get_sp_change(host_function_record_t* pfn, ea_t ea);
ZELK_HOST_API bool host_add_user_sp_change(ea_t ea, sval_t delta);
}
