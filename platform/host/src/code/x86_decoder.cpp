/*
 * Decodes one 32-bit x86 instruction with Capstone and rewrites the result as the host's own
 * record: instruction type, prefixes, size and numbered operands. Both entry points end in decode,
 * which zeroes the record, runs the shared Capstone handle, classifies the instruction and
 * translates its operands. decode_bytes goes there directly with the caller's bytes, while
 * decode_at first tries the decode cache by address and generation, then by the bytes read from
 * the database. A call that wants text skips the cache. Capstone's instruction buffer is reused,
 * so a result must be copied out before the next decode.
 */
#include "code/x86_decoder.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "code/decode_cache.h"
#include "code/instruction_types.h"
#include "database/database.h"

namespace zelk::code {

namespace {

// One Capstone handle with details on, and one instruction buffer, for the process: the
// host runs on one thread.
class Capstone {
 public:
  // When the open fails, insn_ stays null and decode answers nullptr from then on, so callers see
  // an undecodable instruction. Details must be switched on before cs_malloc, which allocates the
  // detail part only when the option is set, and the operand code reads that part.
  Capstone() {
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle_) != CS_ERR_OK) {
      handle_ = 0;
      return;
    }
    cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
    insn_ = cs_malloc(handle_);
  }
  // The buffer is freed while the handle is still open; both tests cover an open or an allocation
  // that failed.
  ~Capstone() {
    if (insn_) cs_free(insn_, 1);
    if (handle_) cs_close(&handle_);
  }
  Capstone(const Capstone&) = delete;
  Capstone& operator=(const Capstone&) = delete;

  // The decoded instruction, nullptr when the bytes hold none.
  const cs_insn* decode(address_t ea, std::span<const uint8_t> bytes) {
    if (!insn_ || bytes.empty()) return nullptr;
    // cs_disasm_iter advances the pointer, the size and the address it is given, so it gets local
    // copies. The pointer returned is the same buffer each time, and the next call overwrites it.
    const uint8_t* code = bytes.data();
    size_t size = bytes.size();
    uint64_t address = ea;
    if (!cs_disasm_iter(handle_, &code, &size, &address, insn_)) return nullptr;
    return insn_;
  }

 private:
  csh handle_ = 0;
  cs_insn* insn_ = nullptr;
};

Capstone& capstone() {
  static Capstone instance;
  return instance;
}

// The 16-bit and 32-bit names of a register share one host number, as AX and EAX do, and the
// operand's dtype tells them apart. The byte registers have numbers of their own.
uint16_t host_reg(x86_reg r) {
  switch (r) {
    case X86_REG_EAX: case X86_REG_AX: return HOST_R_EAX;
    case X86_REG_ECX: case X86_REG_CX: return HOST_R_ECX;
    case X86_REG_EDX: case X86_REG_DX: return HOST_R_EDX;
    case X86_REG_EBX: case X86_REG_BX: return HOST_R_EBX;
    case X86_REG_ESP: case X86_REG_SP: return HOST_R_ESP;
    case X86_REG_EBP: case X86_REG_BP: return HOST_R_EBP;
    case X86_REG_ESI: case X86_REG_SI: return HOST_R_ESI;
    case X86_REG_EDI: case X86_REG_DI: return HOST_R_EDI;
    case X86_REG_AL: return HOST_R_AL;
    case X86_REG_CL: return HOST_R_CL;
    case X86_REG_DL: return HOST_R_DL;
    case X86_REG_BL: return HOST_R_BL;
    case X86_REG_AH: return HOST_R_AH;
    case X86_REG_CH: return HOST_R_CH;
    case X86_REG_DH: return HOST_R_DH;
    case X86_REG_BH: return HOST_R_BH;
    case X86_REG_EIP: case X86_REG_IP: return HOST_R_IP;
    case X86_REG_ES: return HOST_R_ES;
    case X86_REG_CS: return HOST_R_CS;
    case X86_REG_SS: return HOST_R_SS;
    case X86_REG_DS: return HOST_R_DS;
    case X86_REG_FS: return HOST_R_FS;
    case X86_REG_GS: return HOST_R_GS;
    case X86_REG_INVALID: return HOST_R_NONE;
    default: break;
  }
  // The ranges rely on consecutive numbers in both enumerations: ST3 becomes HOST_R_ST0 + 3.
  // Capstone's ST and FP names land on the same host registers.
  if (r >= X86_REG_ST0 && r <= X86_REG_ST7) return uint16_t(HOST_R_ST0 + (r - X86_REG_ST0));
  if (r >= X86_REG_FP0 && r <= X86_REG_FP7) return uint16_t(HOST_R_ST0 + (r - X86_REG_FP0));
  if (r >= X86_REG_MM0 && r <= X86_REG_MM7) return uint16_t(HOST_R_MM0 + (r - X86_REG_MM0));
  if (r >= X86_REG_XMM0 && r <= X86_REG_XMM7) return uint16_t(HOST_R_XMM0 + (r - X86_REG_XMM0));
  if (r >= X86_REG_YMM0 && r <= X86_REG_YMM7) return uint16_t(HOST_R_YMM0 + (r - X86_REG_YMM0));
  if (r >= X86_REG_CR0 && r <= X86_REG_CR7) return uint16_t(HOST_R_CR0 + (r - X86_REG_CR0));
  if (r >= X86_REG_DR0 && r <= X86_REG_DR7) return uint16_t(HOST_R_DR0 + (r - X86_REG_DR0));
  return HOST_R_OTHER;
}

// Takes a size in bytes. A size without a host code, such as the 64 bytes of a ZMM operand, gives
// HOST_OPW_NONE.
uint8_t width_code(uint8_t size) {
  switch (size) {
    case 1: return HOST_OPW_BYTE;
    case 2: return HOST_OPW_WORD;
    case 4: return HOST_OPW_DWORD;
    case 6: return HOST_OPW_FWORD;
    case 8: return HOST_OPW_QWORD;
    case 10: return HOST_OPW_TBYTE;
    case 16: return HOST_OPW_OWORD;
    case 32: return HOST_OPW_YWORD;
    default: return HOST_OPW_NONE;
  }
}

bool in_group(const cs_insn& insn, uint8_t group) {
  const cs_detail* d = insn.detail;
  for (uint8_t i = 0; i < d->groups_count; ++i)
    if (d->groups[i] == group) return true;
  return false;
}

// The two range tests lean on the order of Capstone's group numbers: AVX2 lies between AVX and
// AVX512, and the SSE4 groups lie between SSE1 and SSSE3.
bool is_simd(const cs_insn& insn) {
  const cs_detail* d = insn.detail;
  for (uint8_t i = 0; i < d->groups_count; ++i) {
    uint8_t g = d->groups[i];
    if (g == X86_GRP_MMX || g == X86_GRP_3DNOW || g == X86_GRP_AES || g == X86_GRP_PCLMUL ||
        g == X86_GRP_SHA || g == X86_GRP_F16C || g == X86_GRP_FMA || g == X86_GRP_FMA4 ||
        g == X86_GRP_XOP || (g >= X86_GRP_AVX && g <= X86_GRP_AVX512) ||
        (g >= X86_GRP_SSE1 && g <= X86_GRP_SSSE3))
      return true;
  }
  return false;
}

// Calls and jumps are split by their operand: an immediate target makes CALL or JMP, a register or
// memory operand makes CALLI or JMPI. The rest go through the table first, and the groups decide
// just for what the table calls OTHER.
uint16_t classify(const cs_insn& insn) {
  const cs_x86& x = insn.detail->x86;
  bool first_is_imm = x.op_count > 0 && x.operands[0].type == X86_OP_IMM;
  switch (insn.id) {
    case X86_INS_CALL: return first_is_imm ? HOST_INSN_CALL : HOST_INSN_CALLI;
    case X86_INS_JMP: return first_is_imm ? HOST_INSN_JMP : HOST_INSN_JMPI;
    case X86_INS_MOVSD:  // also the SSE2 scalar move and compare of doubles
    case X86_INS_CMPSD:
      // The string move and compare share these ids but carry no SIMD group, so they go on to the
      // table.
      if (is_simd(insn)) return HOST_INSN_SIMD;
      break;
    default: break;
  }
  uint16_t instruction_type = instruction_type_of_capstone(insn.id);
  if (instruction_type != HOST_INSN_OTHER) return instruction_type;
  // The first letter catches x87 mnemonics without the FPU group. This test comes before the SIMD
  // one, so a mnemonic in f that the table does not know counts as FPU whatever its other groups.
  if (in_group(insn, X86_GRP_FPU) || insn.mnemonic[0] == 'f') return HOST_INSN_FPU;
  if (is_simd(insn)) return HOST_INSN_SIMD;
  return HOST_INSN_OTHER;
}

// The first slot holds a single value, so at most one of LOCK, REP and REPNE is set; the other
// slots just have to be nonzero.
uint32_t prefixes(const cs_x86& x) {
  uint32_t p = 0;
  if (x.prefix[0] == X86_PREFIX_LOCK) p |= HOST_PREF_LOCK;
  if (x.prefix[0] == X86_PREFIX_REP) p |= HOST_PREF_REP;
  if (x.prefix[0] == X86_PREFIX_REPNE) p |= HOST_PREF_REPNE;
  if (x.prefix[1]) p |= HOST_PREF_SEG;
  if (x.prefix[2]) p |= HOST_PREF_OPSIZE;
  if (x.prefix[3]) p |= HOST_PREF_ADSIZE;
  return p;
}

// Capstone hands immediates over sign-extended. With -1, size 1 gives 0xFF, size 2 gives 0xFFFF
// and size 4 gives 0xFFFFFFFF.
uint32_t masked_immediate(int64_t imm, uint8_t size) {
  if (size == 1) return uint32_t(imm) & 0xFF;
  if (size == 2) return uint32_t(imm) & 0xFFFF;
  return static_cast<uint32_t>(imm);
}

// Expects out to be zeroed, since each case fills just the fields its type uses.
void fill_operand(const cs_x86_op& op, bool branch, host_insn_operand_t& out) {
  out.dtype = width_code(op.size);
  out.reg = HOST_R_NONE;
  out.index_reg = HOST_INDEX_NONE;
  switch (op.type) {
    case X86_OP_REG:
      out.type = HOST_OP_REG;
      out.reg = host_reg(op.reg);
      break;
    case X86_OP_IMM:
      if (branch) {
        out.type = HOST_OP_NEAR;
        // Capstone has already added the instruction's address to a relative target, so this is
        // the absolute destination.
        out.addr = static_cast<uint32_t>(op.imm);
      } else {
        out.type = HOST_OP_IMM;
        out.value = masked_immediate(op.imm, op.size);
      }
      break;
    case X86_OP_MEM: {
      const x86_op_mem& m = op.mem;
      uint32_t disp = static_cast<uint32_t>(m.disp);
      out.scale = static_cast<uint8_t>(m.scale);
      if (m.index != X86_REG_INVALID) out.index_reg = static_cast<uint8_t>(host_reg(m.index));
      if (m.base == X86_REG_INVALID && m.index == X86_REG_INVALID) {
        out.type = HOST_OP_MEM;
        out.addr = disp;
      } else {
        out.reg = host_reg(m.base);
        // The value decides, not the encoding: [ebp+0] becomes a PHRASE even when a zero
        // displacement byte was encoded. With an index and no base, as in [ecx*4+0x403000], reg is
        // HOST_R_NONE and the type is DISPL. A negative displacement wraps, so -8 is stored as
        // 0xFFFFFFF8.
        out.type = disp ? HOST_OP_DISPL : HOST_OP_PHRASE;
        out.addr = out.value = disp;
      }
      break;
    }
    default:
      out.type = HOST_OP_VOID;
      break;
  }
}

DecodeCache& decode_cache() {
  static DecodeCache instance;
  return instance;
}

// decode_bytes, also telling where the instruction's displacement and immediate lie.
int decode(address_t ea, std::span<const uint8_t> bytes, host_decoded_insn_t& out, std::string* text,
           ValueFields* fields) {
  // Done before anything can fail, so a failed decode leaves zeros, and unused operand slots stay
  // zero too.
  std::memset(&out, 0, sizeof out);
  if (text) text->clear();
  const cs_insn* insn = capstone().decode(ea, bytes);
  // An instruction may end exactly at the top of the address space but not pass it: at 0xFFFFFFFE
  // two bytes are accepted and three are refused.
  if (!insn || insn->size == 0 || uint64_t(ea) + insn->size > 0x100000000ull) return 0;
  const cs_x86& x = insn->detail->x86;
  if (fields) *fields = {x.encoding.disp_offset, x.encoding.disp_size, x.encoding.imm_offset, x.encoding.imm_size};

  out.ip = ea;
  out.ea = ea;
  out.instruction_type = classify(*insn);
  out.size = insn->size;
  out.auxpref = prefixes(x);

  const uint16_t instruction_type = out.instruction_type;
  // A far jump or call through memory has one operand and takes the general path below. For
  // 0x33:0x401000 the single operand gets value 0x33 and addr 0x401000.
  if ((instruction_type == HOST_INSN_JMP_FAR || instruction_type == HOST_INSN_CALL_FAR) && x.op_count == 2 &&
      x.operands[0].type == X86_OP_IMM && x.operands[1].type == X86_OP_IMM) {
    // ptr16:32 comes as selector and offset; the host shows it as one far address.
    host_insn_operand_t& op = out.ops[0];
    op.type = HOST_OP_FAR;
    op.dtype = HOST_OPW_FWORD;
    op.reg = HOST_R_NONE;
    op.index_reg = HOST_INDEX_NONE;
    op.value = static_cast<uint32_t>(x.operands[0].imm);
    op.addr = static_cast<uint32_t>(x.operands[1].imm);
  } else {
    // For these types an immediate is a code address; elsewhere, as in push 8, it stays a plain
    // value.
    const bool branch = instruction_type == HOST_INSN_CALL || instruction_type == HOST_INSN_JMP ||
                        instruction_type == HOST_INSN_JCC || instruction_type == HOST_INSN_LOOP ||
                        instruction_type == HOST_INSN_JCXZ;
    const int count = std::min<int>(x.op_count, HOST_MAX_OPERANDS);
    for (int i = 0; i < count; ++i) fill_operand(x.operands[i], branch, out.ops[i]);
  }
  // Unused slots are numbered as well.
  for (int i = 0; i < HOST_MAX_OPERANDS; ++i) out.ops[i].n = static_cast<uint8_t>(i);

  if (text) {
    *text = insn->mnemonic;
    if (insn->op_str[0]) {
      *text += ' ';
      *text += insn->op_str;
    }
  }
  return insn->size;
}

}  // namespace

int decode_bytes(address_t ea, std::span<const uint8_t> bytes, host_decoded_insn_t& out,
                 std::string* text) {
  return decode(ea, bytes, out, text, nullptr);
}

// The attempts run from cheapest to dearest, and the first length above 0 ends them. The cache is
// neither read nor filled when text is wanted, because no text is passed to it.
int decode_at(address_t ea, host_decoded_insn_t& out, std::string* text) {
  DecodeCache& cache = decode_cache();
  const AddressSpace& space = db().space();
  const uint64_t generation = space.value_generation();
  if (!text) {
    // No bytes have been read yet; address and generation are all this attempt goes by.
    const int again = cache.find_again(ea, generation, out);
    if (again > 0) return again;
  }
  InsnBytes bytes;
  static_assert(kMaxInsnLength == 15, "read as two words with the byte after");
  // One more byte than an instruction can have is requested here. When that fails, get_bytes
  // supplies what there is, and Capstone sees just bytes.size bytes, so an instruction cut short
  // does not decode.
  if (const uint8_t* whole = space.values_at(ea, kMaxInsnLength + 1)) bytes.set_whole(whole);
  else bytes.size = space.get_bytes(ea, std::span(bytes.bytes.data(), kMaxInsnLength));
  if (!text) {
    const int kept = cache.find(ea, generation, bytes, out);
    if (kept > 0) return kept;
  }
  ValueFields fields;
  const int length = decode(ea, std::span(bytes.bytes.data(), bytes.size), out, text, &fields);
  // Failures are not kept and are decoded again next time. fields is filled just when decode
  // succeeds, which the length test ensures.
  if (!text && length > 0) cache.keep(ea, bytes, out, length, fields);
  return length;
}

}  // namespace zelk::code
