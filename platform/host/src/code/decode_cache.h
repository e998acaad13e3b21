// Decoded instructions by their bytes. The analysis decodes each instruction many times over
// (making it, following its flow, the stack analysis of its function and of its callers),
// and a program holds few kinds of instruction: instructions alike share a shape, the record
// apart from the address and the values their bytes carry. A shape is found by the bytes
// that are no values (the head before the first value field, and any after), so an
// instruction is made from the shape of one alike wherever it lies, with no decode.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "zelk/host_code.h"

namespace zelk::code {

// Where the displacement and the immediate lie in an instruction's bytes (size 0: none).
struct ValueFields {
  uint8_t disp_offset = 0, disp_size = 0, imm_offset = 0, imm_size = 0;
};

// An instruction's bytes as read (at most 15), zero past them: the last byte is always 0.
// They are read back as two words right after they are stored: stored as two words, the
// reads take them from the stores.
struct InsnBytes {
  std::array<uint8_t, 16> bytes{};
  size_t size = 0;
  // The 15 bytes at from (16 readable), as two words.
  void set_whole(const uint8_t* from) {
    uint64_t lo, hi;
    std::memcpy(&lo, from, 8);
    std::memcpy(&hi, from + 8, 8);
    hi &= ~uint64_t(0) >> 8;
    std::memcpy(bytes.data(), &lo, 8);
    std::memcpy(bytes.data() + 8, &hi, 8);
    size = 15;
  }
};

class DecodeCache {
 public:
  DecodeCache();
  ~DecodeCache();
  DecodeCache(const DecodeCache&) = delete;
  DecodeCache& operator=(const DecodeCache&) = delete;

  // Fills out with the decode last found at ea when the bytes there are still those it was
  // found for (read at the same generation of the byte values); its length, or 0.
  int find_again(address_t ea, uint64_t generation, host_decoded_insn_t& out);
  // Fills out with the decode of the instruction at the start of bytes, taken to lie at ea
  // and read at generation; its length, or 0 when none is kept for such bytes.
  int find(address_t ea, uint64_t generation, const InsnBytes& bytes, host_decoded_insn_t& out);
  // Keeps insn, the decode (length > 0) of bytes at ea, where fields lie.
  void keep(address_t ea, const InsnBytes& bytes, const host_decoded_insn_t& insn, int length, ValueFields fields);

  // The record with its address and the values drawn from the bytes left out.
  struct Shape {
    host_decoded_insn_t insn;
    uint8_t length;
    ValueFields fields;
    uint8_t source[HOST_MAX_OPERANDS];  // of each operand: value's source | addr's source << 4
    uint8_t drawn;                      // operands up to the last with a source
  };
  static constexpr uint16_t kNoShape = 0xFFFF;
  // The displacement and the immediate of an instruction, as its shape draws them.
  struct Drawn {
    uint32_t disp = 0, imm = 0;
  };

 private:
  // The bytes of instructions of one shape: every byte that is no value, in place.
  struct Pattern {
    std::array<uint64_t, 2> bytes;  // the bytes to match, 0 where values lie
    std::array<uint64_t, 2> mask;   // 0xFF at each byte to match
    uint8_t head;                   // bytes before the first value: the key
    uint8_t length;
    bool nonzero_disp;  // a displacement of 0 decodes as a form without one
    uint16_t shape;     // kNoShape: decoded each time (these bytes decode otherwise elsewhere)
  };
  struct Slot {
    uint32_t hash = 0;
    uint32_t pattern = kNoPattern;
  };
  static constexpr uint32_t kNoPattern = ~uint32_t(0);

  // InsnBytes as two little-endian words, read once for every pattern tried.
  struct Words {
    uint64_t lo, hi;
  };
  static Words words_of(const InsnBytes& bytes);

  void clear();
  uint16_t intern(const Shape& s);
  void add(const Pattern& p);
  bool matches(const Pattern& p, address_t ea, const InsnBytes& bytes, Words words) const;
  uint32_t lookup(address_t ea, const InsnBytes& bytes, Words words) const;  // kNoPattern: none
  // Whether s, drawn as p tells, gives Capstone's decode at another address with other values.
  bool holds_elsewhere(const Shape& s, const Pattern& p, address_t ea, const uint8_t* bytes) const;

  std::vector<Shape> shapes_;
  // Shapes by hash, open addressing, at most half full.
  struct ShapeSlot {
    uint32_t hash = 0;
    uint16_t shape = kNoShape;
  };
  std::vector<ShapeSlot> shape_slots_;
  std::vector<Pattern> patterns_;
  // Patterns by the hash of their head, open addressing, at most half full; patterns of one
  // head (differing in bytes after the values) take a slot each.
  std::vector<Slot> slots_;
  // Of each first byte: bit n set when a pattern's head is n bytes long.
  std::array<uint16_t, 256> head_lengths_{};
  // The pattern last looked up for instructions of the same first two bytes (by their
  // hash; leads of one hash take turns): code holds runs of alike instructions at new
  // addresses (every instruction made is one), and the two masked compares of the pattern
  // cost far less than hashing each head length. A pattern added with a head of those
  // bytes may come first in lookup: it drops the hint (one of a one-byte head, all hints).
  static constexpr size_t kLeadHints = 4096;
  std::array<uint32_t, kLeadHints> by_lead_;
  static size_t lead_of(Words words) {
    return static_cast<uint32_t>((words.lo & 0xFFFF) * 0x9E3779B1u) >> 20;  // 12 bits
  }
  // The pattern last found at a few addresses, with the values drawn from the bytes it was
  // found for: the analysis decodes an instruction again soon after, mostly with no byte
  // changed in between, when the decode is made again from these values without reading or
  // matching any bytes. Otherwise the pattern is checked against the bytes as any pattern,
  // so it needs no invalidation. One cache line holds two.
  struct alignas(32) Recent {
    address_t ea = 0;
    uint32_t pattern = kNoPattern;
    uint64_t generation = 0;
    Drawn drawn;
    uint16_t shape = kNoShape;  // the pattern's, and its length
    uint8_t length = 0;
  };
  static_assert(sizeof(Recent) == 32);
  std::array<Recent, 4096> recent_{};
};

}  // namespace zelk::code
