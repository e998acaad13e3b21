// Decodes made from kept shapes, found by the instruction's bytes, against Capstone's own
// decode of the same bytes at the same address, field by field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "code/x86_decoder.h"
#include "database/database.h"
#include "zelk/host_code.h"
#include "zelk/host_session.h"

namespace {

using zelk::db;

// The fallback is a relative path, so it depends on the directory the tests run from. A variable
// that is set but empty is returned as it is, and paths built from it then start at the root.
std::string fixture_dir() {
  const char* dir = std::getenv("ZELK_FIXTURES");
  return dir ? dir : "fixtures";
}

// The fields that differ, empty when none do.
std::string differences(const host_decoded_insn_t& made, const host_decoded_insn_t& expected) {
  std::ostringstream out;
  // Both values are widened to uint64_t so that one comparison serves fields of unlike widths.
  // std::hex stays set on the stream, so the numbers written after the first difference are in hex
  // too.
  auto field = [&out](const char* name, uint64_t a, uint64_t b) {
    if (a != b) out << " " << name << " " << std::hex << a << " != " << b;
  };
  field("cs", made.cs, expected.cs);
  field("ip", made.ip, expected.ip);
  field("ea", made.ea, expected.ea);
  field("type", made.instruction_type, expected.instruction_type);
  field("size", made.size, expected.size);
  field("auxpref", made.auxpref, expected.auxpref);
  // Operand slots the instruction does not use are compared as well, so an operand left over from
  // another decode shows.
  for (int i = 0; i < HOST_MAX_OPERANDS; ++i) {
    const host_insn_operand_t& a = made.ops[i];
    const host_insn_operand_t& b = expected.ops[i];
    const std::string at = "op" + std::to_string(i) + ".";
    field((at + "n").c_str(), a.n, b.n);
    field((at + "type").c_str(), a.type, b.type);
    field((at + "flags").c_str(), a.flags, b.flags);
    field((at + "dtype").c_str(), a.dtype, b.dtype);
    field((at + "reg").c_str(), a.reg, b.reg);
    field((at + "value").c_str(), a.value, b.value);
    field((at + "addr").c_str(), a.addr, b.addr);
    field((at + "index_reg").c_str(), a.index_reg, b.index_reg);
    field((at + "scale").c_str(), a.scale, b.scale);
  }
  // Runs only when all the fields above agree, and catches bytes that none of them names. Both
  // ways of decoding must therefore fill the whole record alike, also when the decode fails.
  if (out.str().empty() && std::memcmp(&made, &expected, sizeof made) != 0) out << " reserved bytes";
  return out.str();
}

// Decodes ea through the cache and straight through Capstone; what differs, empty if nothing.
std::string check_at(address_t ea) {
  // Near the end of a segment fewer bytes than kMaxInsnLength can come back. Only the n bytes read
  // are handed on, so Capstone is not shown the zeros that fill the rest of the array.
  std::array<uint8_t, zelk::code::kMaxInsnLength> bytes{};
  const size_t n = db().space().get_bytes(ea, bytes);
  host_decoded_insn_t expected;
  const int length = zelk::code::decode_bytes(ea, std::span<const uint8_t>(bytes.data(), n), expected);
  // The result lands in the global host_decoded_insn, which is compared below and which
  // check_program reads after this function returns.
  const int made_length = host_decode_insn(ea);
  std::ostringstream out;
  if (made_length != length) out << " length " << made_length << " != " << length;
  out << differences(host_decoded_insn, expected);
  if (out.str().empty()) return {};
  std::ostringstream where;
  where << std::hex << ea << ":";
  // Shows as many bytes as the longer of the two decodes covers, never more than were read.
  // Without the cast to int each uint8_t would be written as a character.
  for (size_t i = 0; i < n && i < size_t(std::max(length, made_length)); ++i) where << " " << int(bytes[i]);
  return where.str() + out.str();
}

// Decodes every address of the program's code: each is decoded twice (the second time from
// kept shapes), then again after bytes here and there change.
void check_program(const std::string& path) {
  // A failed ASSERT leaves this function only, so the calling test still goes on to its next
  // program.
  zelk::LoadResult r = zelk::load_pe_file(path);
  ASSERT_TRUE(r.ok) << path << ": " << r.error;
  std::vector<std::pair<address_t, address_t>> code;
  for (const auto& seg : db().segments().entries())
    if (seg->record.type == HOST_SEG_CODE) code.emplace_back(seg->record.start, seg->record.end);
  ASSERT_FALSE(code.empty()) << path;
  size_t decoded = 0;
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 2) {
      // Other displacements, immediates and branch offsets under the same heads.
      for (const auto& [start, end] : code)
        for (address_t ea = start + 3; ea < end; ea += 7) {
          // XOR with a nonzero value changes the byte each time. The loop touches start + 3, start
          // + 10, start + 17 and so on, and bytes that have no value are left without one.
          uint8_t b = 0;
          if (db().space().get_bytes(ea, std::span<uint8_t>(&b, 1)) == 1) db().space().put_byte(ea, b ^ 0x5A);
        }
    }
    int failures = 0;
    // Steps by one byte and not by instruction length, so decodes that begin in the middle of an
    // instruction are compared too.
    for (const auto& [start, end] : code)
      for (address_t ea = start; ea < end; ++ea) {
        const std::string wrong = check_at(ea);
        // The first 20 differences of a pass are printed, but all of them are counted for the
        // check after the loop.
        if (!wrong.empty() && ++failures <= 20) ADD_FAILURE() << path << " pass " << pass << " " << wrong;
        // Reads the record check_at has just left behind, so this must come after that call. A
        // size of 0 stands for an address where nothing decoded.
        decoded += host_decoded_insn.size != 0;
      }
    EXPECT_EQ(failures, 0) << path << " pass " << pass;
  }
  // Two decoders that both fail everywhere would agree at every address. This count, taken over
  // all three passes, keeps such a run from passing.
  EXPECT_GT(decoded, 100u) << path;
}

// Each program lies in a directory of its own name, as in fixtures/sample/sample.exe.
TEST(DecodeCacheTest, EveryAddressOfProgramsDecodesAsCapstoneDoes) {
  for (const char* name : {"sample", "spdelta", "stdcalls", "prologues", "pdb_c_opt", "pdb_cpp", "pdb_opt"})
    check_program(fixture_dir() + "/" + name + "/" + name + ".exe");
  check_program(fixture_dir() + "/msvc/WriteZipToSetup.exe");
}

// Instructions of one head with unlike values, one after another at several addresses: each
// must decode as Capstone decodes it, not as the first one seen.
struct Variants {
  const char* what;
  // Tried in the order written, so neighbours should differ in what the row is about.
  std::vector<std::vector<uint8_t>> forms;
};

// In the first row the displacement goes 8, 0, -8 and 0 again under the same 8B 45, so a value
// carried over from the form before would show. The truncated row puts E8 00 ahead of the full
// five-byte call, so a failed decode must not spoil the whole one.
const Variants kVariants[] = {
    {"displacement, zero and not", {{0x8B, 0x45, 0x08}, {0x8B, 0x45, 0x00}, {0x8B, 0x45, 0xF8}, {0x8B, 0x45, 0x00}}},
    {"disp32 of a SIB without base", {{0x8B, 0x04, 0x8D, 0x00, 0x30, 0x40, 0x00}, {0x8B, 0x04, 0x8D, 0, 0, 0, 0}, {0x8B, 0x04, 0x8D, 4, 0, 0, 0}}},
    {"SIB with disp8", {{0x8B, 0x44, 0x24, 0x04}, {0x8B, 0x44, 0x24, 0x00}, {0x8B, 0x44, 0x8E, 0x7F}, {0x89, 0x4C, 0x24, 0x80}}},
    {"absolute memory", {{0xA1, 0x00, 0x30, 0x40, 0x00}, {0xA1, 0, 0, 0, 0}, {0xA3, 0xFF, 0xFF, 0xFF, 0xFF}}},
    {"imm8 sign-extended", {{0x83, 0xEC, 0x10}, {0x83, 0xEC, 0x80}, {0x83, 0xEC, 0x00}, {0x6A, 0xFF}, {0x6A, 0x01}}},
    {"imm and disp together", {{0xC7, 0x45, 0xFC, 1, 0, 0, 0}, {0xC7, 0x45, 0x00, 0, 0, 0, 0}, {0xC7, 0x44, 0x24, 0x08, 0xFF, 0xFF, 0xFF, 0xFF}}},
    {"operand-size prefix", {{0x66, 0xB8, 0x34, 0x12}, {0x66, 0xB8, 0x00, 0x80}, {0x66, 0xC7, 0x45, 0xFE, 0x01, 0x00}, {0x66, 0x83, 0xC0, 0xFF}}},
    {"rep, repne and SSE prefixes", {{0xF3, 0xA5}, {0xF2, 0xAE}, {0xF2, 0x0F, 0x10, 0x45, 0x08}, {0xF3, 0x0F, 0x10, 0x45, 0x00}, {0xF2, 0x0F, 0x11, 0x44, 0x24, 0x10}}},
    {"segment prefixes", {{0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}, {0x64, 0xA1, 0x18, 0x00, 0x00, 0x00}, {0x26, 0x8B, 0x45, 0x08}, {0x2E, 0xFF, 0x25, 0x78, 0x20, 0x40, 0x00}}},
    {"relative branches", {{0xE8, 0x0B, 0x00, 0x00, 0x00}, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, {0x74, 0x05}, {0x74, 0x80}, {0xE2, 0xFE}, {0xE3, 0x10}, {0x0F, 0x85, 0, 1, 0, 0}}},
    {"16-bit relative branches", {{0x66, 0xE8, 0x10, 0x00}, {0x66, 0xE9, 0xF0, 0xFF}, {0x66, 0xE8, 0x10, 0x00}}},
    {"predicates in the immediate", {{0x0F, 0xC2, 0xC1, 0x55}, {0x0F, 0xC2, 0xC1, 0x00}, {0x0F, 0xC2, 0xC1, 0x07}, {0x0F, 0xC2, 0xC1, 0x08},
                                     {0xC5, 0xF0, 0xC2, 0xC2, 0x1F}, {0xC5, 0xF0, 0xC2, 0xC2, 0x20}, {0xC5, 0xF0, 0xC2, 0xC2, 0x00}}},
    {"second immediate and suffix opcodes", {{0xC8, 0x10, 0x00, 0x00}, {0xC8, 0x10, 0x00, 0x01}, {0xC8, 0x20, 0x00, 0x00},
                                             {0x0F, 0x0F, 0xC1, 0x9E}, {0x0F, 0x0F, 0xC1, 0xB4}, {0x0F, 0x0F, 0x45, 0x08, 0x9E}, {0x0F, 0x0F, 0x45, 0x10, 0xB4}}},
    {"immediates some forms leave out", {{0xD4, 0x0A}, {0xD4, 0x08}, {0xD5, 0x0A}, {0xD5, 0x10}, {0xCD, 0x03}, {0xCD, 0x2E}, {0xC2, 0x00, 0x00}, {0xC2, 0x08, 0x00}}},
    {"far addresses", {{0xEA, 0x00, 0x10, 0x00, 0x00, 0x08, 0x00}, {0xEA, 0x00, 0x20, 0x00, 0x00, 0x08, 0x00}, {0x9A, 0x00, 0x10, 0x00, 0x00, 0x10, 0x00}}},
    {"shifts and rotates", {{0xC1, 0xE0, 0x01}, {0xC1, 0xE0, 0x1F}, {0xD1, 0xE0}, {0x0F, 0xA4, 0xC2, 0x03}, {0xC0, 0x4D, 0x08, 0x04}}},
    {"truncated", {{0xE8, 0x00}, {0xE8, 0x00, 0x00, 0x00, 0x00}, {0x8B}, {0x66, 0x66, 0x66}}},
    {"one lead, unlike bytes after it", {{0x66, 0xC7, 0x45, 0xFE, 0x01, 0x00}, {0x66, 0xC7, 0x05, 0x00, 0x30, 0x40, 0x00, 0x02, 0x00},
                                         {0x66, 0xC7, 0xC0, 0x34, 0x12}, {0x66, 0xC7, 0x45, 0x08, 0xFF, 0xFF},
                                         {0x0F, 0xB6, 0x45, 0x08}, {0x0F, 0xB6, 0xC0}, {0x0F, 0xB6, 0x4D, 0xF8}}},
    {"heads of one byte", {{0x6A, 0x00}, {0x6A, 0x7F}, {0xB8, 0x00, 0x00, 0x00, 0x00}, {0xB8, 0x78, 0x56, 0x34, 0x12},
                           {0xB8, 0x00, 0x01, 0x00, 0x00}}},
};

TEST(DecodeCacheTest, InstructionsOfOneHeadWithUnlikeValuesDecodeAsCapstoneDoes) {
  zelk::new_database();
  constexpr address_t kText = 0x401000, kSize = 0x10000;
  db().add_segment(kText, kText + kSize, ".text", "CODE", HOST_SEG_CODE);
  // The same branch bytes need another target at each place: E8 0B 00 00 00 leads to 0x401020 from
  // 0x401010 and to 0x402244 from 0x402234. The last place leaves 16 bytes before the segment
  // ends, enough for every form in the table.
  const address_t places[] = {kText + 0x10, kText + 0x1234, kText + 0x8001, kText + 0xFFF0};
  for (const Variants& v : kVariants)
    for (int round = 0; round < 2; ++round)
      for (const std::vector<uint8_t>& form : v.forms)
        for (address_t ea : places) {
          // Takes away the bytes of the form before. Otherwise the tail of a longer one could
          // complete a truncated form such as E8 00.
          db().space().clear_values(kText, kText + kSize);
          db().space().put_bytes(ea, form);
          // Comparing with an empty string, and not just testing for one, makes a failure print
          // the address, the bytes and the fields that differ.
          EXPECT_EQ(check_at(ea), "") << v.what;
        }
}

}  // namespace
