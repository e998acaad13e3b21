/*
 * Sorts x86 instructions into the host's own types and tells what each type does to control flow
 * and to its first operand. The data sits in two constant tables: one row per type, and pairs that
 * lead from a Capstone id to a type. Each table gets a lookup form built on first use and left
 * unchanged afterwards, an array indexed by type and a sorted vector searched by id. A caller goes
 * from id to type with one function and from type to row with the other. A new type needs its row,
 * and also its id pairs if Capstone has ids for it.
 */
#include "code/instruction_types.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace zelk::code {

namespace {

// Short names that keep the rows below readable. STOP means that control does not run on into the
// next instruction, so calls and conditional jumps lack it. JUMP marks the two indirect forms,
// CALLI and JMPI. CHG1 speaks of explicit first operands only: mul and div write their results to
// fixed registers and so have no CHG1, and xchg has it although it writes its second operand too,
// which code that tracks writes must add for itself.
constexpr uint32_t STOP = HOST_CF_STOP, CALL = HOST_CF_CALL, CHG1 = HOST_CF_CHG1,
                   JUMP = HOST_CF_JUMP;

// Every instruction type with its features. CHG1 marks the types whose first operand is
// written: what the frame-size probe needs to know about instructions on ESP.
constexpr InstructionTypeInfo kInstructionTypes[] = {
    {HOST_INSN_UNKNOWN, "", 0},
    {HOST_INSN_CALL, "call", CALL},
    {HOST_INSN_CALLI, "call", CALL | JUMP},
    {HOST_INSN_CALL_FAR, "callf", CALL},
    {HOST_INSN_JMP, "jmp", STOP},
    {HOST_INSN_JMPI, "jmp", STOP | JUMP},
    {HOST_INSN_ADD, "add", CHG1},
    {HOST_INSN_JMP_FAR, "jmpf", STOP},
    {HOST_INSN_JCC, "jcc", 0},
    {HOST_INSN_RET, "ret", STOP},
    {HOST_INSN_RET_FAR, "retf", STOP},
    {HOST_INSN_PUSH, "push", 0},
    {HOST_INSN_POP, "pop", CHG1},
    {HOST_INSN_PUSHA, "pusha", 0},
    {HOST_INSN_POPA, "popa", 0},
    {HOST_INSN_PUSHF, "pushf", 0},
    {HOST_INSN_POPF, "popf", 0},
    {HOST_INSN_ENTER, "enter", 0},
    {HOST_INSN_LEAVE, "leave", 0},
    {HOST_INSN_ADC, "adc", CHG1},
    {HOST_INSN_SBB, "sbb", CHG1},
    {HOST_INSN_AND, "and", CHG1},
    {HOST_INSN_OR, "or", CHG1},
    {HOST_INSN_XOR, "xor", CHG1},
    {HOST_INSN_NOT, "not", CHG1},
    {HOST_INSN_NEG, "neg", CHG1},
    {HOST_INSN_INC, "inc", CHG1},
    {HOST_INSN_DEC, "dec", CHG1},
    {HOST_INSN_CMP, "cmp", 0},
    {HOST_INSN_TEST, "test", 0},
    {HOST_INSN_LEA, "lea", CHG1},
    {HOST_INSN_XCHG, "xchg", CHG1},
    {HOST_INSN_SHL, "shl", CHG1},
    {HOST_INSN_SHR, "shr", CHG1},
    {HOST_INSN_SAR, "sar", CHG1},
    {HOST_INSN_ROL, "rol", CHG1},
    {HOST_INSN_ROR, "ror", CHG1},
    {HOST_INSN_RCL, "rcl", CHG1},
    {HOST_INSN_RCR, "rcr", CHG1},
    {HOST_INSN_SHLD, "shld", CHG1},
    {HOST_INSN_SHRD, "shrd", CHG1},
    {HOST_INSN_MUL, "mul", 0},
    {HOST_INSN_IMUL, "imul", CHG1},
    {HOST_INSN_DIV, "div", 0},
    {HOST_INSN_IDIV, "idiv", 0},
    {HOST_INSN_CBW, "cbw", 0},
    {HOST_INSN_CWD, "cwd", 0},
    {HOST_INSN_SETCC, "setcc", CHG1},
    {HOST_INSN_CMOVCC, "cmovcc", CHG1},
    {HOST_INSN_BT, "bt", 0},
    {HOST_INSN_BTS, "bts", CHG1},
    {HOST_INSN_BTR, "btr", CHG1},
    {HOST_INSN_BTC, "btc", CHG1},
    {HOST_INSN_BSF, "bsf", CHG1},
    {HOST_INSN_BSR, "bsr", CHG1},
    {HOST_INSN_BSWAP, "bswap", CHG1},
    {HOST_INSN_XADD, "xadd", CHG1},
    {HOST_INSN_CMPXCHG, "cmpxchg", CHG1},
    {HOST_INSN_MOVS, "movs", 0},
    {HOST_INSN_CMPS, "cmps", 0},
    {HOST_INSN_STOS, "stos", 0},
    {HOST_INSN_LODS, "lods", 0},
    {HOST_INSN_SCAS, "scas", 0},
    {HOST_INSN_LOOP, "loop", 0},
    {HOST_INSN_JCXZ, "jcxz", 0},
    {HOST_INSN_INT, "int", 0},
    {HOST_INSN_INT3, "int3", STOP},  // padding between functions, never a way on
    {HOST_INSN_INTO, "into", 0},
    {HOST_INSN_IRET, "iret", STOP},
    {HOST_INSN_NOP, "nop", 0},
    {HOST_INSN_HLT, "hlt", STOP},
    {HOST_INSN_UD2, "ud2", STOP},
    {HOST_INSN_FLAGOP, "flagop", 0},
    {HOST_INSN_SYSCALL, "syscall", 0},
    {HOST_INSN_CPUID, "cpuid", 0},
    {HOST_INSN_RDTSC, "rdtsc", 0},
    {HOST_INSN_WAIT, "wait", 0},
    {HOST_INSN_FPU, "fpu", 0},
    {HOST_INSN_SIMD, "simd", CHG1},
    {HOST_INSN_MOV, "mov", CHG1},
    {HOST_INSN_MOVSX, "movsx", CHG1},
    {HOST_INSN_MOVZX, "movzx", CHG1},
    {HOST_INSN_SUB, "sub", CHG1},
    {HOST_INSN_OTHER, "other", 0},
};

// Capstone ids with a type of their own. Ids whose type depends on the operands (calls
// and jumps through memory, string and SSE forms of movsd/cmpsd) are sorted out by the
// decoder.
constexpr std::pair<unsigned, uint16_t> kCapstoneIds[] = {
    {X86_INS_CALL, HOST_INSN_CALL}, {X86_INS_LCALL, HOST_INSN_CALL_FAR},
    {X86_INS_JMP, HOST_INSN_JMP}, {X86_INS_LJMP, HOST_INSN_JMP_FAR},
    {X86_INS_JAE, HOST_INSN_JCC}, {X86_INS_JA, HOST_INSN_JCC}, {X86_INS_JBE, HOST_INSN_JCC},
    {X86_INS_JB, HOST_INSN_JCC}, {X86_INS_JE, HOST_INSN_JCC}, {X86_INS_JGE, HOST_INSN_JCC},
    {X86_INS_JG, HOST_INSN_JCC}, {X86_INS_JLE, HOST_INSN_JCC}, {X86_INS_JL, HOST_INSN_JCC},
    {X86_INS_JNE, HOST_INSN_JCC}, {X86_INS_JNO, HOST_INSN_JCC}, {X86_INS_JNP, HOST_INSN_JCC},
    {X86_INS_JNS, HOST_INSN_JCC}, {X86_INS_JO, HOST_INSN_JCC}, {X86_INS_JP, HOST_INSN_JCC},
    {X86_INS_JS, HOST_INSN_JCC},
    {X86_INS_JCXZ, HOST_INSN_JCXZ}, {X86_INS_JECXZ, HOST_INSN_JCXZ},
    {X86_INS_LOOP, HOST_INSN_LOOP}, {X86_INS_LOOPE, HOST_INSN_LOOP},
    {X86_INS_LOOPNE, HOST_INSN_LOOP},
    {X86_INS_RET, HOST_INSN_RET}, {X86_INS_RETF, HOST_INSN_RET_FAR},
    {X86_INS_IRET, HOST_INSN_IRET}, {X86_INS_IRETD, HOST_INSN_IRET},
    {X86_INS_PUSH, HOST_INSN_PUSH}, {X86_INS_POP, HOST_INSN_POP},
    {X86_INS_PUSHAW, HOST_INSN_PUSHA}, {X86_INS_PUSHAL, HOST_INSN_PUSHA},
    {X86_INS_POPAW, HOST_INSN_POPA}, {X86_INS_POPAL, HOST_INSN_POPA},
    {X86_INS_PUSHF, HOST_INSN_PUSHF}, {X86_INS_PUSHFD, HOST_INSN_PUSHF},
    {X86_INS_POPF, HOST_INSN_POPF}, {X86_INS_POPFD, HOST_INSN_POPF},
    {X86_INS_ENTER, HOST_INSN_ENTER}, {X86_INS_LEAVE, HOST_INSN_LEAVE},
    {X86_INS_ADD, HOST_INSN_ADD}, {X86_INS_SUB, HOST_INSN_SUB},
    {X86_INS_ADC, HOST_INSN_ADC}, {X86_INS_SBB, HOST_INSN_SBB},
    {X86_INS_AND, HOST_INSN_AND}, {X86_INS_OR, HOST_INSN_OR}, {X86_INS_XOR, HOST_INSN_XOR},
    {X86_INS_NOT, HOST_INSN_NOT}, {X86_INS_NEG, HOST_INSN_NEG},
    {X86_INS_INC, HOST_INSN_INC}, {X86_INS_DEC, HOST_INSN_DEC},
    {X86_INS_CMP, HOST_INSN_CMP}, {X86_INS_TEST, HOST_INSN_TEST},
    {X86_INS_LEA, HOST_INSN_LEA}, {X86_INS_XCHG, HOST_INSN_XCHG},
    {X86_INS_SHL, HOST_INSN_SHL}, {X86_INS_SAL, HOST_INSN_SHL}, {X86_INS_SHR, HOST_INSN_SHR},
    {X86_INS_SAR, HOST_INSN_SAR}, {X86_INS_ROL, HOST_INSN_ROL}, {X86_INS_ROR, HOST_INSN_ROR},
    {X86_INS_RCL, HOST_INSN_RCL}, {X86_INS_RCR, HOST_INSN_RCR},
    {X86_INS_SHLD, HOST_INSN_SHLD}, {X86_INS_SHRD, HOST_INSN_SHRD},
    {X86_INS_MUL, HOST_INSN_MUL}, {X86_INS_IMUL, HOST_INSN_IMUL},
    {X86_INS_DIV, HOST_INSN_DIV}, {X86_INS_IDIV, HOST_INSN_IDIV},
    {X86_INS_CBW, HOST_INSN_CBW}, {X86_INS_CWDE, HOST_INSN_CBW},
    {X86_INS_CWD, HOST_INSN_CWD}, {X86_INS_CDQ, HOST_INSN_CWD},
    {X86_INS_SETAE, HOST_INSN_SETCC}, {X86_INS_SETA, HOST_INSN_SETCC},
    {X86_INS_SETBE, HOST_INSN_SETCC}, {X86_INS_SETB, HOST_INSN_SETCC},
    {X86_INS_SETE, HOST_INSN_SETCC}, {X86_INS_SETGE, HOST_INSN_SETCC},
    {X86_INS_SETG, HOST_INSN_SETCC}, {X86_INS_SETLE, HOST_INSN_SETCC},
    {X86_INS_SETL, HOST_INSN_SETCC}, {X86_INS_SETNE, HOST_INSN_SETCC},
    {X86_INS_SETNO, HOST_INSN_SETCC}, {X86_INS_SETNP, HOST_INSN_SETCC},
    {X86_INS_SETNS, HOST_INSN_SETCC}, {X86_INS_SETO, HOST_INSN_SETCC},
    {X86_INS_SETP, HOST_INSN_SETCC}, {X86_INS_SETS, HOST_INSN_SETCC},
    {X86_INS_CMOVA, HOST_INSN_CMOVCC}, {X86_INS_CMOVAE, HOST_INSN_CMOVCC},
    {X86_INS_CMOVB, HOST_INSN_CMOVCC}, {X86_INS_CMOVBE, HOST_INSN_CMOVCC},
    {X86_INS_CMOVE, HOST_INSN_CMOVCC}, {X86_INS_CMOVG, HOST_INSN_CMOVCC},
    {X86_INS_CMOVGE, HOST_INSN_CMOVCC}, {X86_INS_CMOVL, HOST_INSN_CMOVCC},
    {X86_INS_CMOVLE, HOST_INSN_CMOVCC}, {X86_INS_CMOVNE, HOST_INSN_CMOVCC},
    {X86_INS_CMOVNO, HOST_INSN_CMOVCC}, {X86_INS_CMOVNP, HOST_INSN_CMOVCC},
    {X86_INS_CMOVNS, HOST_INSN_CMOVCC}, {X86_INS_CMOVO, HOST_INSN_CMOVCC},
    {X86_INS_CMOVP, HOST_INSN_CMOVCC}, {X86_INS_CMOVS, HOST_INSN_CMOVCC},
    {X86_INS_BT, HOST_INSN_BT}, {X86_INS_BTS, HOST_INSN_BTS}, {X86_INS_BTR, HOST_INSN_BTR},
    {X86_INS_BTC, HOST_INSN_BTC}, {X86_INS_BSF, HOST_INSN_BSF}, {X86_INS_BSR, HOST_INSN_BSR},
    {X86_INS_BSWAP, HOST_INSN_BSWAP}, {X86_INS_XADD, HOST_INSN_XADD},
    {X86_INS_CMPXCHG, HOST_INSN_CMPXCHG}, {X86_INS_CMPXCHG8B, HOST_INSN_CMPXCHG},
    {X86_INS_MOVSB, HOST_INSN_MOVS}, {X86_INS_MOVSW, HOST_INSN_MOVS},
    {X86_INS_MOVSD, HOST_INSN_MOVS},
    {X86_INS_CMPSB, HOST_INSN_CMPS}, {X86_INS_CMPSW, HOST_INSN_CMPS},
    {X86_INS_CMPSD, HOST_INSN_CMPS},
    {X86_INS_STOSB, HOST_INSN_STOS}, {X86_INS_STOSW, HOST_INSN_STOS},
    {X86_INS_STOSD, HOST_INSN_STOS},
    {X86_INS_LODSB, HOST_INSN_LODS}, {X86_INS_LODSW, HOST_INSN_LODS},
    {X86_INS_LODSD, HOST_INSN_LODS},
    {X86_INS_SCASB, HOST_INSN_SCAS}, {X86_INS_SCASW, HOST_INSN_SCAS},
    {X86_INS_SCASD, HOST_INSN_SCAS},
    {X86_INS_INT, HOST_INSN_INT}, {X86_INS_INT1, HOST_INSN_INT},
    {X86_INS_INT3, HOST_INSN_INT3}, {X86_INS_INTO, HOST_INSN_INTO},
    {X86_INS_NOP, HOST_INSN_NOP}, {X86_INS_HLT, HOST_INSN_HLT},
    {X86_INS_UD2, HOST_INSN_UD2}, {X86_INS_UD2B, HOST_INSN_UD2},
    {X86_INS_CLC, HOST_INSN_FLAGOP}, {X86_INS_STC, HOST_INSN_FLAGOP},
    {X86_INS_CMC, HOST_INSN_FLAGOP}, {X86_INS_CLD, HOST_INSN_FLAGOP},
    {X86_INS_STD, HOST_INSN_FLAGOP}, {X86_INS_CLI, HOST_INSN_FLAGOP},
    {X86_INS_STI, HOST_INSN_FLAGOP}, {X86_INS_LAHF, HOST_INSN_FLAGOP},
    {X86_INS_SAHF, HOST_INSN_FLAGOP},
    {X86_INS_SYSENTER, HOST_INSN_SYSCALL}, {X86_INS_SYSEXIT, HOST_INSN_SYSCALL},
    {X86_INS_SYSCALL, HOST_INSN_SYSCALL}, {X86_INS_SYSRET, HOST_INSN_SYSCALL},
    {X86_INS_CPUID, HOST_INSN_CPUID}, {X86_INS_RDTSC, HOST_INSN_RDTSC},
    {X86_INS_WAIT, HOST_INSN_WAIT},
    {X86_INS_MOV, HOST_INSN_MOV}, {X86_INS_MOVABS, HOST_INSN_MOV},
    {X86_INS_MOVSX, HOST_INSN_MOVSX}, {X86_INS_MOVZX, HOST_INSN_MOVZX},
};

// The pairs above are grouped by meaning, not by id, so they cannot be searched by halves as they
// stand. The first call makes a sorted copy, and later calls return the same one; C++ runs the
// initializer of a local static once, even with several threads.
const auto& capstone_map() {
  static const auto map = [] {
    // A copy, because the constexpr table itself cannot be sorted in place.
    std::vector<std::pair<unsigned, uint16_t>> v(std::begin(kCapstoneIds), std::end(kCapstoneIds));
    // Pairs compare by id first and by type second, which is the order the lower_bound in
    // instruction_type_of_capstone relies on. Were an id listed twice, the pair with the smaller
    // type value would be found and the other ignored.
    std::sort(v.begin(), v.end());
    return v;
  }();
  return map;
}

}  // namespace

// Rows are placed by their own type value, so their order in the table does not matter. The
// pointer returned leads into that constant table: it stays valid for the whole run and the caller
// must not free it.
const InstructionTypeInfo* instruction_type_info(uint16_t instruction_type) {
  // Asked for every instruction the analysis looks at: index the rows once.
  static const auto by_instruction_type = [] {
    // Sized so that HOST_INSN_OTHER is the last valid index: a new type with a greater value would
    // be written past the end by the loop below. The braces set every slot to null, so a value
    // without a row reads as null and not as garbage.
    std::array<const InstructionTypeInfo*, HOST_INSN_OTHER + 1> t{};
    // The loop variable must stay a reference: the address of a copy would dangle once the loop
    // moves on. If two rows had the same type, the later one would win.
    for (const InstructionTypeInfo& i : kInstructionTypes) t[i.instruction_type] = &i;
    return t;
  }();
  // The size test keeps a value above HOST_INSN_OTHER from reading outside the array. Callers must
  // expect null here; features_of turns it into no features.
  return instruction_type < by_instruction_type.size() ? by_instruction_type[instruction_type] : nullptr;
}

// Many ids share a type, so detail is lost on the way: X86_INS_JA and X86_INS_JAE both give
// HOST_INSN_JCC, and whoever needs the condition has to read it from the opcode bytes. The answer
// rests on the id alone, so a call through memory comes out as HOST_INSN_CALL until its operands
// are looked at.
uint16_t instruction_type_of_capstone(unsigned id) {
  const auto& map = capstone_map();
  // Zero is the smallest type value, so the search stops at the first pair with this id whatever
  // its type. For an id that is not listed it stops at the next greater id, or at the end.
  auto it = std::lower_bound(map.begin(), map.end(), std::pair<unsigned, uint16_t>(id, 0));
  // The end has to be ruled out before the pair is read, and the id compared because the search
  // may have stopped at a neighbour.
  return it != map.end() && it->first == id ? it->second : uint16_t(HOST_INSN_OTHER);
}

}  // namespace zelk::code
