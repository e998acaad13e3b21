// The x86 decoder: instruction types, features and operands at the offsets plug-ins read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "database/database.h"
#include "zelk/host_code.h"
#include "zelk/host_session.h"
#include "code_bytes.h"

namespace {

using zelk::db;

using zelk_test::kText;

// One operand as a plug-in reads it: by byte offset from the start of the record.
struct RawOperand {
  uint8_t n, type;
  uint16_t reg;
  uint32_t value, addr;
};

// The offsets are plain numbers and do not come from the struct's declaration, so a field that
// moves in the header fails the tests. Within an operand n is at 0, type at 1, reg at 6, value at
// 8 and addr at 0x0C; the bytes from 2 to 5 are not read here.
RawOperand operand_at(size_t offset) {
  const auto* raw = reinterpret_cast<const uint8_t*>(&host_decoded_insn) + offset;
  RawOperand op;
  op.n = raw[0];
  op.type = raw[1];
  // memcpy reads the field whatever its alignment, and without viewing the record through a
  // pointer to another type.
  std::memcpy(&op.reg, raw + 6, 2);
  std::memcpy(&op.value, raw + 8, 4);
  std::memcpy(&op.addr, raw + 0x0C, 4);
  return op;
}

// Reads the instruction's address from offset 8 of the record, independently of the field's name.
uint32_t raw_ea() {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&host_decoded_insn) + 8, 4);
  return v;
}

uint16_t raw_instruction_type() {
  uint16_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&host_decoded_insn) + 0x0C, 2);
  return v;
}

// Each test gets a new database with a single segment of 0x1000 bytes. Its bytes have no values
// until a test writes them, which the tests of failing decodes rely on.
class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelk::new_database();
    db().add_segment(kText, kText + 0x1000, ".text", "CODE", HOST_SEG_CODE);
  }
  // Puts the bytes at the start of .text and decodes them there.
  int decode(const std::vector<uint8_t>& bytes) {
    // Bytes from an earlier, longer call stay behind the new ones. That does no harm to a complete
    // instruction, but a truncated one placed here could be completed by them.
    db().space().put_bytes(kText, bytes);
    return host_decode_insn(kText);
  }
};

// An operand written as {} is all zeros. For the other kinds the test compares only the fields
// that have a meaning for the type, so some numbers in the table are never checked.
struct OperandCase {
  uint8_t type;
  uint16_t reg;
  uint32_t value;
  uint32_t addr;
};

struct DecodeCase {
  const char* what;
  // The number of bytes is also the length the decoder must return, so a case holds exactly one
  // instruction.
  std::vector<uint8_t> bytes;
  uint16_t instruction_type;
  OperandCase op0;
  OperandCase op1;
};

// Stands for a missing register. It is compared for memory operands, but in immediate and near
// rows it only fills the place.
constexpr uint16_t NONE = HOST_R_NONE;

// Near targets count from the end of the instruction: the call takes 5 bytes and adds 0x0B, giving
// kText + 0x10, and EB FE takes 2 and goes back 2, giving kText itself. One-byte immediates and
// displacements are sign-extended to 32 bits, so B8 becomes 0xFFFFFFB8. A displacement is expected
// in both value and addr, as with the 8 of [ebp+8].
const DecodeCase kDecodeCases[] = {
    {"push ebp", {0x55}, HOST_INSN_PUSH, {HOST_OP_REG, HOST_R_EBP, 0, 0}, {}},
    {"pop ebp", {0x5D}, HOST_INSN_POP, {HOST_OP_REG, HOST_R_EBP, 0, 0}, {}},
    {"push 3", {0x6A, 0x03}, HOST_INSN_PUSH, {HOST_OP_IMM, NONE, 3, 0}, {}},
    {"mov ebp, esp", {0x89, 0xE5}, HOST_INSN_MOV, {HOST_OP_REG, HOST_R_EBP, 0, 0}, {HOST_OP_REG, HOST_R_ESP, 0, 0}},
    {"sub esp, 0x10", {0x83, 0xEC, 0x10}, HOST_INSN_SUB, {HOST_OP_REG, HOST_R_ESP, 0, 0}, {HOST_OP_IMM, NONE, 0x10, 0}},
    {"sub esp, 0x48 (imm32)", {0x81, 0xEC, 0x48, 0, 0, 0}, HOST_INSN_SUB, {HOST_OP_REG, HOST_R_ESP, 0, 0}, {HOST_OP_IMM, NONE, 0x48, 0}},
    {"add esp, -0x48", {0x83, 0xC4, 0xB8}, HOST_INSN_ADD, {HOST_OP_REG, HOST_R_ESP, 0, 0}, {HOST_OP_IMM, NONE, 0xFFFFFFB8u, 0}},
    {"and esp, -16", {0x83, 0xE4, 0xF0}, HOST_INSN_AND, {HOST_OP_REG, HOST_R_ESP, 0, 0}, {HOST_OP_IMM, NONE, 0xFFFFFFF0u, 0}},
    {"mov eax, 0x1000", {0xB8, 0x00, 0x10, 0, 0}, HOST_INSN_MOV, {HOST_OP_REG, HOST_R_EAX, 0, 0}, {HOST_OP_IMM, NONE, 0x1000, 0}},
    {"movzx eax, cl", {0x0F, 0xB6, 0xC1}, HOST_INSN_MOVZX, {HOST_OP_REG, HOST_R_EAX, 0, 0}, {HOST_OP_REG, HOST_R_CL, 0, 0}},
    {"movsx eax, cl", {0x0F, 0xBE, 0xC1}, HOST_INSN_MOVSX, {HOST_OP_REG, HOST_R_EAX, 0, 0}, {HOST_OP_REG, HOST_R_CL, 0, 0}},
    {"mov eax, [ebp+8]", {0x8B, 0x45, 0x08}, HOST_INSN_MOV, {HOST_OP_REG, HOST_R_EAX, 0, 0}, {HOST_OP_DISPL, HOST_R_EBP, 8, 8}},
    {"mov eax, [esp]", {0x8B, 0x04, 0x24}, HOST_INSN_MOV, {HOST_OP_REG, HOST_R_EAX, 0, 0}, {HOST_OP_PHRASE, HOST_R_ESP, 0, 0}},
    {"mov eax, [0x403000]", {0xA1, 0x00, 0x30, 0x40, 0x00}, HOST_INSN_MOV, {HOST_OP_REG, HOST_R_EAX, 0, 0}, {HOST_OP_MEM, NONE, 0, 0x403000}},
    {"mov eax, [ecx*4+0x403000]", {0x8B, 0x04, 0x8D, 0x00, 0x30, 0x40, 0x00}, HOST_INSN_MOV, {HOST_OP_REG, HOST_R_EAX, 0, 0}, {HOST_OP_DISPL, NONE, 0x403000, 0x403000}},
    {"call rel32", {0xE8, 0x0B, 0x00, 0x00, 0x00}, HOST_INSN_CALL, {HOST_OP_NEAR, NONE, 0, kText + 0x10}, {}},
    {"call [0x402078]", {0xFF, 0x15, 0x78, 0x20, 0x40, 0x00}, HOST_INSN_CALLI, {HOST_OP_MEM, NONE, 0, 0x402078}, {}},
    {"call eax", {0xFF, 0xD0}, HOST_INSN_CALLI, {HOST_OP_REG, HOST_R_EAX, 0, 0}, {}},
    {"jmp [0x402078]", {0xFF, 0x25, 0x78, 0x20, 0x40, 0x00}, HOST_INSN_JMPI, {HOST_OP_MEM, NONE, 0, 0x402078}, {}},
    {"jmp rel8", {0xEB, 0xFE}, HOST_INSN_JMP, {HOST_OP_NEAR, NONE, 0, kText}, {}},
    {"je rel8", {0x74, 0x05}, HOST_INSN_JCC, {HOST_OP_NEAR, NONE, 0, kText + 7}, {}},
    {"ret", {0xC3}, HOST_INSN_RET, {}, {}},
    {"ret 12", {0xC2, 0x0C, 0x00}, HOST_INSN_RET, {HOST_OP_IMM, NONE, 12, 0}, {}},
    {"enter 0x10, 0", {0xC8, 0x10, 0x00, 0x00}, HOST_INSN_ENTER, {HOST_OP_IMM, NONE, 0x10, 0}, {HOST_OP_IMM, NONE, 0, 0}},
    {"leave", {0xC9}, HOST_INSN_LEAVE, {}, {}},
    {"int3", {0xCC}, HOST_INSN_INT3, {}, {}},
    {"lea eax, [ebp-4]", {0x8D, 0x45, 0xFC}, HOST_INSN_LEA, {HOST_OP_REG, HOST_R_EAX, 0, 0}, {HOST_OP_DISPL, HOST_R_EBP, 0xFFFFFFFCu, 0xFFFFFFFCu}},
    {"fld st(1)", {0xD9, 0xC1}, HOST_INSN_FPU, {HOST_OP_REG, HOST_R_ST0 + 1, 0, 0}, {}},
};

TEST_F(DecoderTest, OperandsLieAtTheOffsetsPluginsRead) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.what);
    // A wrong length ends the whole test here, since the record's fields would then say little.
    ASSERT_EQ(decode(c.bytes), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(raw_ea(), kText);
    EXPECT_EQ(raw_instruction_type(), c.instruction_type) << host_instruction_type_name(raw_instruction_type());
    const OperandCase* want[2] = {&c.op0, &c.op1};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      // The first operand starts at 0x14 and the second at 0x2C, so one operand record takes 0x18
      // bytes.
      RawOperand op = operand_at(i == 0 ? 0x14 : 0x2C);
      // Checked ahead of the void test below, so an unused operand must carry its number too.
      EXPECT_EQ(op.n, i);
      EXPECT_EQ(op.type, want[i]->type);
      if (want[i]->type == HOST_OP_VOID) continue;
      const uint8_t t = want[i]->type;
      // The register is compared for register and memory operands, including those with no base,
      // where NONE is expected.
      if (t != HOST_OP_IMM && t != HOST_OP_NEAR) {
        EXPECT_EQ(op.reg, want[i]->reg);
      }
      // This leaves value checked for immediates, phrases and displacements; a phrase such as
      // [esp] must have 0 here.
      if (t != HOST_OP_REG && t != HOST_OP_NEAR && t != HOST_OP_MEM) {
        EXPECT_EQ(op.value, want[i]->value);
      }
      if (t == HOST_OP_MEM || t == HOST_OP_NEAR || t == HOST_OP_DISPL) {
        EXPECT_EQ(op.addr, want[i]->addr);
      }
    }
  }
}

TEST_F(DecoderTest, IndexRegisterAndScaleOfMemoryOperands) {
  // ModRM 44 announces a SIB byte and an 8-bit displacement. The SIB byte 8B splits into 10 001
  // 011: scale 4, index ecx, base ebx.
  ASSERT_EQ(decode({0x8B, 0x44, 0x8B, 0x10}), 4);  // mov eax, [ebx+ecx*4+0x10]
  const host_insn_operand_t& op = host_decoded_insn.ops[1];
  EXPECT_EQ(op.type, HOST_OP_DISPL);
  // The braces make a copy, so EXPECT_EQ binds its reference to a temporary and not to the field
  // inside the record.
  EXPECT_EQ(uint16_t{op.reg}, HOST_R_EBX);
  EXPECT_EQ(op.index_reg, HOST_R_ECX);
  EXPECT_EQ(op.scale, 4);
  EXPECT_EQ(op.dtype, HOST_OPW_DWORD);
  EXPECT_EQ(uint16_t{host_decoded_insn.size}, 4);
}

struct FeatureCase {
  uint16_t instruction_type;
  // The bits in present are asked for together in one call, those in absent one at a time.
  uint32_t present, absent;
};

TEST(DecoderFeatures, EachTypeAnswersItsFeatures) {
  // HOST_CF_JUMP marks the indirect forms here: JMPI and CALLI have it, while JMP, CALL and JCC
  // must not. HOST_CF_STOP goes with instructions that do not continue to the next one, so a
  // conditional jump lacks it.
  const FeatureCase cases[] = {
      {HOST_INSN_JMPI, HOST_CF_JUMP | HOST_CF_STOP, HOST_CF_CALL},
      {HOST_INSN_CALLI, HOST_CF_JUMP | HOST_CF_CALL, HOST_CF_STOP},
      {HOST_INSN_JMP, HOST_CF_STOP, HOST_CF_JUMP},
      {HOST_INSN_CALL, HOST_CF_CALL, HOST_CF_JUMP | HOST_CF_STOP},
      {HOST_INSN_RET, HOST_CF_STOP, HOST_CF_CALL},
      {HOST_INSN_SUB, HOST_CF_CHG1, HOST_CF_STOP},
      {HOST_INSN_ADD, HOST_CF_CHG1, 0},
      {HOST_INSN_AND, HOST_CF_CHG1, 0},
      {HOST_INSN_MOV, HOST_CF_CHG1, 0},
      {HOST_INSN_CMP, 0, HOST_CF_CHG1},
      {HOST_INSN_TEST, 0, HOST_CF_CHG1},
      {HOST_INSN_PUSH, 0, HOST_CF_CHG1},
      {HOST_INSN_JCC, 0, HOST_CF_STOP | HOST_CF_JUMP},
  };
  for (const FeatureCase& c : cases) {
    SCOPED_TRACE(c.instruction_type);
    // A mask of 0 asks for nothing, as in the HOST_INSN_CMP row, so there is no question to put.
    if (c.present) {
      EXPECT_TRUE(host_insn_has_feature(c.instruction_type, c.present));
    }
    // Walks all 32 bits and ends when the shift pushes the last one out and leaves 0. Asking bit
    // by bit lets the failure name the feature that was wrongly answered.
    for (uint32_t bit = 1; bit; bit <<= 1) {
      if (c.absent & bit) {
        EXPECT_FALSE(host_insn_has_feature(c.instruction_type, bit)) << bit;
      }
    }
  }
  // A type number outside the known ones must answer false even when every feature is asked for.
  EXPECT_FALSE(host_insn_has_feature(999, ~0u)) << "no such type";
  // The numbers plug-ins test by value.
  EXPECT_EQ(HOST_INSN_ADD, 6);
  EXPECT_EQ(HOST_INSN_SUB, 209);
  EXPECT_EQ(HOST_INSN_MOV, 122);
  EXPECT_EQ(HOST_INSN_MOVSX, 125);
  EXPECT_EQ(HOST_INSN_MOVZX, 126);
}

TEST_F(DecoderTest, NothingDecodesWithoutBytes) {
  // A call cut short by the end of the bytes that have values.
  db().space().put_bytes(kText + 0xFFE, std::vector<uint8_t>{0xE8, 0x00});
  // The two bytes end exactly at the segment's end, kText + 0x1000, while E8 needs four bytes
  // after it. A failed decode returns 0 and must also clear what the record held before.
  EXPECT_EQ(host_decode_insn(kText + 0xFFE), 0);
  EXPECT_EQ(raw_instruction_type(), 0) << "the record is zeroed";
  EXPECT_EQ(host_decode_insn(kText + 0x800), 0) << "bytes without values";
  EXPECT_EQ(host_decode_insn(0x10), 0) << "outside the program";
  // The opcode byte alone does not make a call: the instruction has to decode in full.
  EXPECT_FALSE(host_is_call_insn(kText + 0xFFE));
}

TEST_F(DecoderTest, ChangedBytesAreDecodedAgain) {
  // Decoded before and after each change, so that a kept decode would show.
  ASSERT_EQ(decode({0x83, 0xEC, 0x10}), 3);  // sub esp, 0x10
  EXPECT_EQ(host_decoded_insn.ops[1].value, 0x10u);
  // Changes only the immediate. The leading 83 EC and the length stay the same, which is where a
  // kept decode would be easiest to mistake for the right one.
  db().space().put_byte(kText + 2, 0x20);
  ASSERT_EQ(host_decode_insn(kText), 3);
  EXPECT_EQ(host_decoded_insn.ops[1].value, 0x20u) << "a patched immediate";
  ASSERT_EQ(decode({0xE8, 0x0B, 0x00, 0x00, 0x00}), 5);  // call rel32
  EXPECT_EQ(host_decoded_insn.ops[0].addr, kText + 0x10);
  // This failure must not be remembered for the address, because the same address has to decode
  // once its bytes are written.
  ASSERT_EQ(host_decode_insn(kText + 0x100), 0) << "no bytes there yet";
  db().space().put_bytes(kText + 0x100, std::vector<uint8_t>{0xE8, 0x0B, 0x00, 0x00, 0x00});
  ASSERT_EQ(host_decode_insn(kText + 0x100), 5) << "bytes given values";
  // The bytes equal those at kText, but the target follows the address: 0x100 + 5 + 0x0B is 0x110.
  EXPECT_EQ(host_decoded_insn.ops[0].addr, kText + 0x110) << "the target of the same bytes elsewhere";
  EXPECT_EQ(host_decoded_insn.ea, kText + 0x100);
  // The end is exclusive, so this clears exactly the five bytes of the call at kText.
  db().space().clear_values(kText, kText + 5);
  EXPECT_EQ(host_decode_insn(kText), 0) << "values cleared";
}

TEST_F(DecoderTest, UnlikeInstructionsPastTheCacheBoundStillDecodeRight) {
  // Far jumps to distinct addresses share nothing: more of them than the cache keeps.
  constexpr address_t kFar = 0x500000;
  // Has to stay above the number of decodes the cache keeps, or the test no longer reaches the
  // bound.
  constexpr uint32_t kCount = 70000;
  // At 7 bytes each the jumps fill 0x77A10 bytes, from 0x500000 up to 0x577A10, well clear of
  // .text.
  db().add_segment(kFar, kFar + kCount * 7, ".far", "CODE", HOST_SEG_CODE);
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < kCount; ++i) {
    const uint32_t to = 0x10000 + i;
    // The opcode is followed by the offset, lowest byte first, and then the selector 0x0008. For i
    // = 1 the target is 0x10001 and the bytes are EA 01 00 01 00 08 00.
    bytes.insert(bytes.end(), {0xEA, uint8_t(to), uint8_t(to >> 8), uint8_t(to >> 16), uint8_t(to >> 24), 0x08, 0x00});
  }
  db().space().put_bytes(kFar, bytes);
  // The second pass returns to the first jumps after all the others have been decoded, so both
  // dropped and kept decodes must come out right.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < kCount; ++i) {
      // ASSERT stops at the first wrong jump, where EXPECT could report up to 140000 of them.
      ASSERT_EQ(host_decode_insn(kFar + i * 7), 7) << pass << " " << i;
      ASSERT_EQ(host_decoded_insn.ops[0].type, HOST_OP_FAR);
      ASSERT_EQ(host_decoded_insn.ops[0].addr, 0x10000 + i) << pass << " " << i;
    }
  }
}

TEST_F(DecoderTest, CallTestLeavesTheDecodedRecordAlone) {
  // push ebp takes one byte, so the indirect call starts at kText + 1.
  db().space().put_bytes(kText, std::vector<uint8_t>{0x55, 0xFF, 0x15, 0x78, 0x20, 0x40, 0x00});
  ASSERT_EQ(host_decode_insn(kText), 1);
  EXPECT_TRUE(host_is_call_insn(kText + 1));
  EXPECT_FALSE(host_is_call_insn(kText));
  EXPECT_EQ(raw_instruction_type(), HOST_INSN_PUSH);
}

TEST_F(DecoderTest, TextOfInstructionsOnly) {
  db().space().put_bytes(kText, std::vector<uint8_t>{0x83, 0xEC, 0x10});
  // Starts out non-empty, so the empty string expected below proves that the call wrote to the
  // buffer.
  char buf[64] = "x";
  EXPECT_EQ(host_insn_text(kText, buf, sizeof buf), 0u) << "not made an instruction yet";
  EXPECT_STREQ(buf, "");
  // The bytes were decodable before this too, but text is given only once an instruction has been
  // created at the address.
  ASSERT_NE(host_create_insn(kText), 0);
  EXPECT_EQ(host_insn_text(kText, buf, sizeof buf), 13u);
  EXPECT_STREQ(buf, "sub esp, 0x10");
  char small[4];
  // Four bytes hold three characters and the terminating zero. The returned 13 leaves out the
  // terminator, so a caller needs a buffer of at least 14 bytes for the whole text.
  EXPECT_EQ(host_insn_text(kText, small, sizeof small), 13u) << "the length of the whole text";
  EXPECT_STREQ(small, "sub");
}

}  // namespace
