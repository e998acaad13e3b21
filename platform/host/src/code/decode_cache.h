// Decoded instructions by address. The analysis decodes each instruction many times over
// (making it, following its flow, the stack analysis of its function and of its callers),
// far apart in time: each address keeps the number of its shape, the record apart from the
// address and the values its bytes carry, which instructions alike share. The record is
// made again from the shape and the bytes. An entry holds while no byte value changes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "zelk/host_code.h"

namespace zelk::code {

// Where the displacement and the immediate lie in an instruction's bytes (size 0: none).
struct ValueFields {
  uint8_t disp_offset = 0, disp_size = 0, imm_offset = 0, imm_size = 0;
};

class DecodeCache {
 public:
  DecodeCache();
  ~DecodeCache();
  DecodeCache(const DecodeCache&) = delete;
  DecodeCache& operator=(const DecodeCache&) = delete;

  // Fills out with the decode of ea kept at this generation of the byte values; its length
  // (0: no instruction), -1 when none is kept.
  int find(address_t ea, uint64_t generation, host_decoded_insn_t& out);
  // Keeps insn, the decode of ea (length 0: none) from bytes, which hold at least its length.
  void keep(address_t ea, uint64_t generation, const host_decoded_insn_t& insn, int length,
            std::span<const uint8_t> bytes, ValueFields fields);

  // The record with its address and the values drawn from the bytes left out.
  struct Shape {
    host_decoded_insn_t insn;
    uint8_t length;
    ValueFields fields;
    uint8_t source[HOST_MAX_OPERANDS];  // of each operand: value's source | addr's source << 4
    uint8_t reserved;
  };
  static constexpr uint16_t kNoShape = 0xFFFF;

 private:
  // 256 addresses: which of them start a kept decode and, in address order, their shapes.
  struct Block {
    uint32_t stamp = 0;
    std::array<uint8_t, 4> before{};  // starts in the words before each word
    std::array<uint64_t, 4> starts{};
    std::unique_ptr<uint16_t[]> shapes;  // none while count() is 0

    // How many kept decodes start before offset: the index of offset's shape.
    unsigned rank(unsigned offset) const {
      const uint64_t below = starts[offset / 64] & ((uint64_t(1) << (offset % 64)) - 1);
      return before[offset / 64] + static_cast<unsigned>(std::popcount(below));
    }
    unsigned count() const { return before[3] + static_cast<unsigned>(std::popcount(starts[3])); }
  };
  static constexpr unsigned kBlockBits = 8, kChunkBits = 10;
  static constexpr size_t kChunks = size_t(1) << (32 - kBlockBits - kChunkBits);

  void catch_up(uint64_t generation);
  void empty_blocks();
  Block* block(address_t ea, bool make);
  uint16_t intern(const Shape& s);

  uint64_t generation_ = ~uint64_t(0);
  uint32_t stamp_ = 1;  // blocks of another stamp are empty
  std::vector<std::unique_ptr<Block[]>> chunks_;
  std::vector<Shape> shapes_;
  // Shapes by hash, open addressing, at most half full.
  struct Slot {
    uint32_t hash = 0;
    uint16_t shape = kNoShape;
  };
  std::vector<Slot> slots_;
};

}  // namespace zelk::code
