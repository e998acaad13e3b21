// Instructions, cross references, analysis and SP changes.
#pragma once

#include "zelk/host_records.h"

// Instruction types of the x86 decoder (host_decoded_insn_t::instruction_type). Plug-ins written for
// the host test add (6), sub (209), mov (122), movsx (125) and movzx (126) by number, so
// those keep their values; the rest are ours.
enum host_instruction_type_t : uint16_t {
  HOST_INSN_UNKNOWN = 0,
  HOST_INSN_CALL = 1,         // near call to an address
  HOST_INSN_CALLI = 2,        // near call through memory or a register
  HOST_INSN_CALL_FAR = 3,
  HOST_INSN_JMP = 4,          // near jump to an address
  HOST_INSN_JMPI = 5,         // near jump through memory or a register
  HOST_INSN_ADD = 6,
  HOST_INSN_JMP_FAR = 7,
  HOST_INSN_JCC = 8,          // conditional jumps
  HOST_INSN_RET = 9,          // near return, with or without a byte count
  HOST_INSN_RET_FAR = 10,
  HOST_INSN_PUSH = 11,
  HOST_INSN_POP = 12,
  HOST_INSN_PUSHA = 13,
  HOST_INSN_POPA = 14,
  HOST_INSN_PUSHF = 15,
  HOST_INSN_POPF = 16,
  HOST_INSN_ENTER = 17,
  HOST_INSN_LEAVE = 18,
  HOST_INSN_ADC = 19,
  HOST_INSN_SBB = 20,
  HOST_INSN_AND = 21,
  HOST_INSN_OR = 22,
  HOST_INSN_XOR = 23,
  HOST_INSN_NOT = 24,
  HOST_INSN_NEG = 25,
  HOST_INSN_INC = 26,
  HOST_INSN_DEC = 27,
  HOST_INSN_CMP = 28,
  HOST_INSN_TEST = 29,
  HOST_INSN_LEA = 30,
  HOST_INSN_XCHG = 31,
  HOST_INSN_SHL = 32,
  HOST_INSN_SHR = 33,
  HOST_INSN_SAR = 34,
  HOST_INSN_ROL = 35,
  HOST_INSN_ROR = 36,
  HOST_INSN_RCL = 37,
  HOST_INSN_RCR = 38,
  HOST_INSN_SHLD = 39,
  HOST_INSN_SHRD = 40,
  HOST_INSN_MUL = 41,
  HOST_INSN_IMUL = 42,
  HOST_INSN_DIV = 43,
  HOST_INSN_IDIV = 44,
  HOST_INSN_CBW = 45,         // cbw, cwde
  HOST_INSN_CWD = 46,         // cwd, cdq
  HOST_INSN_SETCC = 47,
  HOST_INSN_CMOVCC = 48,
  HOST_INSN_BT = 49,
  HOST_INSN_BTS = 50,
  HOST_INSN_BTR = 51,
  HOST_INSN_BTC = 52,
  HOST_INSN_BSF = 53,
  HOST_INSN_BSR = 54,
  HOST_INSN_BSWAP = 55,
  HOST_INSN_XADD = 56,
  HOST_INSN_CMPXCHG = 57,
  HOST_INSN_MOVS = 58,        // string moves
  HOST_INSN_CMPS = 59,
  HOST_INSN_STOS = 60,
  HOST_INSN_LODS = 61,
  HOST_INSN_SCAS = 62,
  HOST_INSN_LOOP = 63,        // loop, loope, loopne
  HOST_INSN_JCXZ = 64,        // jcxz, jecxz
  HOST_INSN_INT = 65,
  HOST_INSN_INT3 = 66,
  HOST_INSN_INTO = 67,
  HOST_INSN_IRET = 68,
  HOST_INSN_NOP = 69,
  HOST_INSN_HLT = 70,
  HOST_INSN_UD2 = 71,
  HOST_INSN_FLAGOP = 72,      // clc, stc, cmc, cld, std, cli, sti, lahf, sahf
  HOST_INSN_SYSCALL = 73,     // sysenter, syscall and their returns
  HOST_INSN_CPUID = 74,
  HOST_INSN_RDTSC = 75,
  HOST_INSN_WAIT = 76,
  HOST_INSN_FPU = 77,         // any x87 instruction
  HOST_INSN_SIMD = 78,        // any MMX, SSE or AVX instruction
  HOST_INSN_MOV = 122,        // moves, also of segment, control and debug registers
  HOST_INSN_MOVSX = 125,
  HOST_INSN_MOVZX = 126,
  HOST_INSN_SUB = 209,
  HOST_INSN_OTHER = 300,      // any other instruction
};

// Features for host_insn_has_feature.
constexpr uint32_t HOST_CF_STOP = 0x0001;    // does not pass execution to the next instruction
constexpr uint32_t HOST_CF_CALL = 0x0002;
constexpr uint32_t HOST_CF_CHG1 = 0x0004;    // changes its first operand
constexpr uint32_t HOST_CF_JUMP = 0x4000;    // jumps (or calls) through memory or a register

// Operand types (host_insn_operand_t::type).
constexpr uint8_t HOST_OP_VOID = 0;
constexpr uint8_t HOST_OP_REG = 1;
constexpr uint8_t HOST_OP_MEM = 2;      // [address]: no base, no index; addr = the address
constexpr uint8_t HOST_OP_PHRASE = 3;   // [base + index*scale]
constexpr uint8_t HOST_OP_DISPL = 4;    // [base + index*scale + displacement]; addr = value = displacement
constexpr uint8_t HOST_OP_IMM = 5;      // value = the immediate (low 32 bits)
constexpr uint8_t HOST_OP_FAR = 6;      // far address: addr = offset, value = selector
constexpr uint8_t HOST_OP_NEAR = 7;     // near address (branch target): addr

// Register numbers of the decoder (host_insn_operand_t::reg). 16-bit registers share the
// numbers of their 32-bit registers (the operand's dtype tells them apart).
enum host_reg_t : uint16_t {
  HOST_R_EAX = 0, HOST_R_ECX, HOST_R_EDX, HOST_R_EBX, HOST_R_ESP, HOST_R_EBP, HOST_R_ESI, HOST_R_EDI,
  HOST_R_R8, HOST_R_R9, HOST_R_R10, HOST_R_R11, HOST_R_R12, HOST_R_R13, HOST_R_R14, HOST_R_R15,
  HOST_R_AL, HOST_R_CL, HOST_R_DL, HOST_R_BL, HOST_R_AH, HOST_R_CH, HOST_R_DH, HOST_R_BH,
  HOST_R_SPL, HOST_R_BPL, HOST_R_SIL, HOST_R_DIL, HOST_R_IP,
  HOST_R_ES, HOST_R_CS, HOST_R_SS, HOST_R_DS, HOST_R_FS, HOST_R_GS,
  HOST_R_ST0 = 40,   // st0 .. st7: 40 .. 47
  HOST_R_MM0 = 48,   // mm0 .. mm7: 48 .. 55
  HOST_R_XMM0 = 56,  // xmm0 .. xmm7: 56 .. 63
  HOST_R_YMM0 = 64,  // ymm0 .. ymm7: 64 .. 71
  HOST_R_CR0 = 72,   // cr0 .. cr7: 72 .. 79
  HOST_R_DR0 = 80,   // dr0 .. dr7: 80 .. 87
  HOST_R_OTHER = 0xFE,
  HOST_R_NONE = 0xFFFF,  // no base register (memory forms)
};
constexpr uint8_t HOST_INDEX_NONE = 0xFF;  // host_insn_operand_t::index_reg without an index

// Operand width codes (host_insn_operand_t::dtype), as the data width codes.
constexpr uint8_t HOST_OPW_BYTE = 0, HOST_OPW_WORD = 1, HOST_OPW_DWORD = 2, HOST_OPW_QWORD = 3,
                  HOST_OPW_TBYTE = 4, HOST_OPW_FWORD = 5, HOST_OPW_OWORD = 7, HOST_OPW_YWORD = 10,
                  HOST_OPW_NONE = 0xFF;

// Prefix bits (host_decoded_insn_t::auxpref).
constexpr uint32_t HOST_PREF_LOCK = 0x01, HOST_PREF_REP = 0x02, HOST_PREF_REPNE = 0x04,
                   HOST_PREF_OPSIZE = 0x08, HOST_PREF_ADSIZE = 0x10, HOST_PREF_SEG = 0x20;

// Cross-reference types (host_xref_walk_t::type): code references below 16, data above.
constexpr uint8_t HOST_XREF_CALL = 1;      // call to the address
constexpr uint8_t HOST_XREF_JUMP = 2;      // jump (conditional or not) to the address
constexpr uint8_t HOST_XREF_OFFSET = 16;   // the address is taken (immediate or data offset)
constexpr uint8_t HOST_XREF_READ = 17;     // read through a memory operand
constexpr uint8_t HOST_XREF_WRITE = 18;    // written through a memory operand
inline bool host_xref_is_code(uint8_t type) { return type != 0 && type < 16; }

// Flags of host_first_xref_to / host_first_xref_from. The host keeps no references for the
// plain flow from one instruction to the next, so 0 and 1 both walk every reference.
constexpr int HOST_XREF_ALL = 0;
constexpr int HOST_XREF_FAR = 1;           // code and data references
constexpr int HOST_XREF_DATA_ONLY = 2;
constexpr int HOST_XREF_CODE_ONLY = 4;

// Reference types of offsets (host_default_reference_type, the first byte of an offset's
// operand information).
constexpr uint8_t HOST_REF_OFF8 = 0, HOST_REF_OFF16 = 1, HOST_REF_OFF32 = 2;

extern "C" {
// Decodes the instruction at ea into host_decoded_insn; its length, 0 when none (the
// record is zeroed then). Only bytes with values are read; the item at ea may be anything.
ZELK_HOST_API int host_decode_insn(address_t ea);
ZELK_HOST_API bool host_insn_has_feature(uint16_t instruction_type, uint32_t mask);
// True when the bytes at ea decode as a call; host_decoded_insn is left alone.
ZELK_HOST_API bool host_is_call_insn(address_t ea);
// Makes an instruction at ea (it must decode and fit over unexplored bytes, or already be
// there) and queues the code flow from it for the auto-analysis; nonzero on success.
ZELK_HOST_API int host_create_insn(address_t ea);
// Tables inside code. host_table_end: the end of the jump table (or the byte table that
// indexes one) known to begin at ea, ea when none: code made over a range leaves [ea, end)
// alone. host_mark_table: the table that the debug information places at ea inside a
// function is made data over what lies there (dword entries while they are addresses of the
// function, else the bytes that index the table right before it); a known table is made data
// again. False when ea holds no table.
ZELK_HOST_API uint64_t host_table_end(address_t ea);
ZELK_HOST_API bool host_mark_table(address_t ea);
// Text of the instruction at ea (for the dump), "" when none; the text's length.
ZELK_HOST_API size_t host_insn_text(address_t ea, char* buf, size_t size);
// Name of an instruction type ("call", "jcc", ...), "" for a value that is none.
ZELK_HOST_API const char* host_instruction_type_name(uint16_t instruction_type);

// Reference information of an offset operand: true when operand n of the item at ea is
// shown as an offset (the record is then filled from its operand information).
ZELK_HOST_API bool host_get_reference_info(address_t ea, int n, host_reference_info_t* ri);
ZELK_HOST_API address_t host_reference_target(address_t ea, const host_reference_info_t* ri, uint32_t opval);
ZELK_HOST_API uint8_t host_default_reference_type(address_t ea);

// Cross references to ea / from ea, in increasing order of the other address; flags
// HOST_XREF_*. The walk block is the caller's; it may be kept while references change.
ZELK_HOST_API bool host_first_xref_to(host_xref_walk_t* walk, address_t ea, int flags);
ZELK_HOST_API bool host_next_xref_to(host_xref_walk_t* walk);
ZELK_HOST_API bool host_first_xref_from(host_xref_walk_t* walk, address_t ea, int flags);
ZELK_HOST_API bool host_next_xref_from(host_xref_walk_t* walk);
// User references (kept when the analysis re-does the item). The target gets
// HOST_FF_REF while anything refers to it.
ZELK_HOST_API bool host_add_xref(address_t from, address_t to, uint8_t type);
ZELK_HOST_API bool host_delete_xref(address_t from, address_t to);

// Auto-analysis: queue a range for analysis again, run until the queue is empty (false:
// the queue could not be emptied; it is kept).
ZELK_HOST_API void host_analyze_range(address_t start, address_t end);
ZELK_HOST_API bool host_wait_for_analysis(void);
ZELK_HOST_API bool host_analysis_queue_empty(void);
// For tests and scripts: the next `waits` calls of host_wait_for_analysis are interrupted
// (they answer false at once and keep the queues); 0 ends that.
ZELK_HOST_API void host_interrupt_analysis(int waits);

// SP changes. A change is kept at the address where it takes effect: the end of the
// instruction that makes it. Positive values move the stack pointer up.
//   host_get_sp_delta: the change the host has at ea (a user-defined one, else the one the
//     stack analysis computed for the instruction that ends there); 0 when none.
//   host_get_spd: the stack pointer before the instruction at ea, relative to its value at
//     the function's entry: the sum of the changes at the function's addresses up to and
//     including ea.
//   host_add_user_sp_change: the change of the instruction that ends at ea becomes delta.
//     It takes the place of the computed change there, and a second call at the same
//     address replaces the first (the changes never pile up). The function is queued for
//     the stack analysis again.
ZELK_HOST_API signed_offset_t host_get_sp_delta(host_function_record_t* pfn, address_t ea);
ZELK_HOST_API signed_offset_t host_get_spd(host_function_record_t* pfn, address_t ea);
ZELK_HOST_API bool host_add_user_sp_change(address_t ea, signed_offset_t delta);
ZELK_HOST_API bool host_get_user_sp_change(address_t ea, signed_offset_t* delta);
ZELK_HOST_API bool host_delete_user_sp_change(address_t ea);
}
