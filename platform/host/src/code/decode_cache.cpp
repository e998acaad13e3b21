#include "code/decode_cache.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "code/x86_decoder.h"
#include "core/database.h"

namespace zelk::code {

namespace {

using Shape = DecodeCache::Shape;
static_assert(std::has_unique_object_representations_v<Shape>, "shapes are compared as bytes");

// Where an operand's value or addr comes from.
enum Source : uint8_t {
  kKept = 0,    // the shape's own
  kDisp,        // the displacement
  kImm,         // the immediate
  kImm8,        // the immediate's low byte
  kImm16,       // the immediate's low word
  kTarget,      // the address after the instruction plus the immediate
};

// A field of the bytes, sign-extended; fields of other sizes are not drawn.
uint32_t signed_field(std::span<const uint8_t> bytes, uint8_t offset, uint8_t size) {
  const uint8_t* p = bytes.data() + offset;
  switch (size) {
    case 1: return static_cast<uint32_t>(int32_t(int8_t(p[0])));
    case 2: return static_cast<uint32_t>(int32_t(int16_t(uint16_t(p[0] | p[1] << 8))));
    default: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
}

bool drawable(uint8_t offset, uint8_t size, int length) {
  return (size == 1 || size == 2 || size == 4) && offset > 0 && offset + size <= length;
}

uint32_t draw(const Shape& s, uint8_t source, address_t ea, std::span<const uint8_t> bytes) {
  const ValueFields& f = s.fields;
  switch (source) {
    case kDisp: return signed_field(bytes, f.disp_offset, f.disp_size);
    case kImm: return signed_field(bytes, f.imm_offset, f.imm_size);
    case kImm8: return signed_field(bytes, f.imm_offset, f.imm_size) & 0xFF;
    case kImm16: return signed_field(bytes, f.imm_offset, f.imm_size) & 0xFFFF;
    case kTarget: return ea + s.length + signed_field(bytes, f.imm_offset, f.imm_size);
    default: return 0;
  }
}

void rebuild(const Shape& s, address_t ea, std::span<const uint8_t> bytes, host_decoded_insn_t& out) {
  out = s.insn;
  if (s.length == 0) return;  // nothing decoded: all zero
  out.ip = out.ea = ea;
  for (int i = 0; i < HOST_MAX_OPERANDS; ++i) {
    const uint8_t source = s.source[i];
    if (!source) continue;
    host_insn_operand_t& op = out.ops[i];
    if (source & 0x0F) op.value = draw(s, source & 0x0F, ea, bytes);
    if (source >> 4) op.addr = draw(s, source >> 4, ea, bytes);
  }
}

// The shape of insn with what its bytes carry drawn from them; a shape of its own values
// (shared only by the same instruction) where drawing would not give insn back.
Shape shape_of(address_t ea, const host_decoded_insn_t& insn, int length, std::span<const uint8_t> bytes,
               ValueFields fields) {
  Shape s{};
  s.insn = insn;
  s.insn.ip = s.insn.ea = 0;
  s.length = static_cast<uint8_t>(length);
  if (length == 0) return s;
  const Shape literal = s;
  const bool disp = drawable(fields.disp_offset, fields.disp_size, length);
  const bool imm = drawable(fields.imm_offset, fields.imm_size, length);
  if (disp) s.fields.disp_offset = fields.disp_offset, s.fields.disp_size = fields.disp_size;
  if (imm) s.fields.imm_offset = fields.imm_offset, s.fields.imm_size = fields.imm_size;
  for (int i = 0; i < HOST_MAX_OPERANDS; ++i) {
    host_insn_operand_t& op = s.insn.ops[i];
    uint8_t value = kKept, addr = kKept;
    switch (op.type) {
      case HOST_OP_IMM:
        if (imm) value = op.dtype == HOST_OPW_BYTE ? kImm8 : op.dtype == HOST_OPW_WORD ? kImm16 : kImm;
        break;
      case HOST_OP_NEAR:
        if (imm) addr = kTarget;
        break;
      case HOST_OP_MEM:
        if (disp) addr = kDisp;
        break;
      case HOST_OP_DISPL:
        if (disp) value = addr = kDisp;
        break;
      default: break;
    }
    if (value) op.value = 0;
    if (addr) op.addr = 0;
    s.source[i] = static_cast<uint8_t>(value | addr << 4);
  }
  host_decoded_insn_t again;
  rebuild(s, ea, bytes, again);
  return std::memcmp(&again, &insn, sizeof insn) == 0 ? s : literal;
}

// Every miss hashes a shape. The head (type, size, the first three operands) and the tail
// (length, fields, sources) tell shapes apart; two lanes so that the multiplies overlap.
uint32_t hash_of(const Shape& s) {
  static_assert(sizeof s - offsetof(Shape, length) <= 16);
  const auto* p = reinterpret_cast<const uint8_t*>(&s);
  auto word = [p](size_t at) {
    uint64_t w;
    std::memcpy(&w, p + at, 8);
    return w;
  };
  uint64_t a = 0x9E3779B97F4A7C15ull, b = 0xC2B2AE3D27D4EB4Full;
  constexpr size_t kHead = offsetof(host_decoded_insn_t, ops) + 3 * sizeof(host_insn_operand_t);
  for (size_t at = 0; at + 16 <= kHead; at += 16) {
    a = (a ^ word(at)) * 0xFF51AFD7ED558CCDull;
    b = (b ^ word(at + 8)) * 0xC4CEB9FE1A85EC53ull;
  }
  a = (a ^ word(sizeof s - 16)) * 0xFF51AFD7ED558CCDull;
  b = (b ^ word(sizeof s - 8)) * 0xC4CEB9FE1A85EC53ull;
  const uint64_t h = a ^ (b >> 29) ^ (a >> 31);
  return static_cast<uint32_t>(h ^ h >> 32);
}


// Shapes kept at most (a large program has some thousands); past it the cache starts
// again, so that code of unlike instructions costs a bounded memory.
constexpr size_t kMaxShapes = DecodeCache::kNoShape;

// A block's shape ids take 12, then 8 more at a time: sizes that fill malloc's 16-byte
// steps (after its 8-byte header) with no slack.
constexpr unsigned kFirstIds = 12, kMoreIds = 8;

}  // namespace

DecodeCache::DecodeCache() : chunks_(kChunks), slots_(size_t(2) << 16) {}
DecodeCache::~DecodeCache() = default;

void DecodeCache::catch_up(uint64_t generation) {
  if (generation == generation_) return;
  generation_ = generation;
  empty_blocks();
}

void DecodeCache::empty_blocks() {
  if (++stamp_ != 0) return;
  // The stamp came round: blocks stamped long ago would pass for new.
  for (std::unique_ptr<Block[]>& chunk : chunks_) chunk.reset();
  stamp_ = 1;
}

DecodeCache::Block* DecodeCache::block(address_t ea, bool make) {
  std::unique_ptr<Block[]>& chunk = chunks_[ea >> (kBlockBits + kChunkBits)];
  if (!chunk) {
    if (!make) return nullptr;
    chunk = std::make_unique<Block[]>(size_t(1) << kChunkBits);
  }
  Block& b = chunk[(ea >> kBlockBits) & ((1u << kChunkBits) - 1)];
  if (b.stamp != stamp_) {
    if (!make) return nullptr;
    b.stamp = stamp_;
    b.starts = {};
    b.before = {};
    b.shapes.reset();
  }
  return &b;
}

int DecodeCache::find(address_t ea, uint64_t generation, host_decoded_insn_t& out) {
  catch_up(generation);
  const Block* b = block(ea, false);
  if (!b) return -1;
  const unsigned offset = ea & ((1u << kBlockBits) - 1);
  if (!(b->starts[offset / 64] >> (offset % 64) & 1)) return -1;
  const Shape& s = shapes_[b->shapes[b->rank(offset)]];
  std::array<uint8_t, kMaxInsnLength> bytes;
  const std::span<uint8_t> held(bytes.data(), s.length);
  if (db().space().get_bytes(ea, held) != held.size()) return -1;
  rebuild(s, ea, held, out);
  return s.length;
}

void DecodeCache::keep(address_t ea, uint64_t generation, const host_decoded_insn_t& insn, int length,
                       std::span<const uint8_t> bytes, ValueFields fields) {
  catch_up(generation);
  if (shapes_.size() >= kMaxShapes) {
    shapes_.clear();
    std::fill(slots_.begin(), slots_.end(), Slot{});
    empty_blocks();
  }
  const uint16_t id = intern(shape_of(ea, insn, length, bytes, fields));
  Block& b = *block(ea, true);
  const unsigned offset = ea & ((1u << kBlockBits) - 1);
  const unsigned at = b.rank(offset);
  uint64_t& word = b.starts[offset / 64];
  const uint64_t bit = uint64_t(1) << (offset % 64);
  if (word & bit) {
    b.shapes[at] = id;
    return;
  }
  const unsigned count = b.count();
  if (count == 0 || (count >= kFirstIds && (count - kFirstIds) % kMoreIds == 0)) {
    // The array is full. Small steps: most blocks fill once, in address order, and keep
    // their size.
    auto grown = std::make_unique<uint16_t[]>(count == 0 ? kFirstIds : count + kMoreIds);
    std::copy_n(b.shapes.get(), count, grown.get());
    b.shapes = std::move(grown);
  }
  std::copy_backward(b.shapes.get() + at, b.shapes.get() + count, b.shapes.get() + count + 1);
  b.shapes[at] = id;
  word |= bit;
  for (unsigned w = offset / 64 + 1; w < b.starts.size(); ++w) ++b.before[w];
}

uint16_t DecodeCache::intern(const Shape& s) {
  const uint32_t hash = hash_of(s);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.shape == kNoShape) {
      slot = {hash, static_cast<uint16_t>(shapes_.size())};
      shapes_.push_back(s);
      return slot.shape;
    }
    if (slot.hash == hash && std::memcmp(&shapes_[slot.shape], &s, sizeof s) == 0) return slot.shape;
  }
}

}  // namespace zelk::code
