#include "code/decode_cache.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "code/x86_decoder.h"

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
static_assert(kTarget == 5, "rebuild draws by Source");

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

using Drawn = DecodeCache::Drawn;

// The values s draws, from bytes (its fields are set only where they can be drawn from).
Drawn drawn_from(const Shape& s, std::span<const uint8_t> bytes) {
  const ValueFields& f = s.fields;
  return {f.disp_size ? signed_field(bytes, f.disp_offset, f.disp_size) : 0,
          f.imm_size ? signed_field(bytes, f.imm_offset, f.imm_size) : 0};
}

void rebuild(const Shape& s, address_t ea, Drawn v, host_decoded_insn_t& out) {
  out = s.insn;
  if (s.length == 0) return;  // nothing decoded: all zero
  out.ip = out.ea = ea;
  if (!s.drawn) return;
  const uint32_t by_source[] = {0, v.disp, v.imm, v.imm & 0xFF, v.imm & 0xFFFF, ea + s.length + v.imm};
  for (int i = 0; i < s.drawn; ++i) {
    const uint8_t source = s.source[i];
    host_insn_operand_t& op = out.ops[i];
    if (source & 0x0F) op.value = by_source[source & 0x0F];
    if (source >> 4) op.addr = by_source[source >> 4];
  }
}

void rebuild(const Shape& s, address_t ea, std::span<const uint8_t> bytes, host_decoded_insn_t& out) {
  rebuild(s, ea, drawn_from(s, bytes), out);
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
    if (s.source[i]) s.drawn = static_cast<uint8_t>(i + 1);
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
// Patterns kept at most, for the same reason: a few per shape in real code.
constexpr size_t kMaxPatterns = size_t(1) << 18;

uint64_t low_bytes(uint64_t word, unsigned count) {
  return count >= 8 ? word : word & ((uint64_t(1) << (8 * count)) - 1);
}

// The hash of the first head bytes of an instruction, read as two little-endian words.
uint32_t head_hash(uint64_t lo, uint64_t hi, unsigned head) {
  lo = low_bytes(lo, head);
  hi = head > 8 ? low_bytes(hi, head - 8) : 0;
  uint64_t h = (lo ^ (uint64_t(head) * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
  h ^= (hi + h) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  return static_cast<uint32_t>(h ^ h >> 32);
}


bool draws(const Shape& s, bool (*from)(uint8_t)) {
  for (uint8_t source : s.source)
    if (from(source & 0x0F) || from(source >> 4)) return true;
  return false;
}
bool from_disp(uint8_t source) { return source == kDisp; }
bool from_imm(uint8_t source) { return source == kImm || source == kImm8 || source == kImm16 || source == kTarget; }

// Values a pattern's value bytes are given to check that its shape holds for other values:
// some instructions show certain immediates as another form (aam and aad of 10, compare
// predicates below 8 or 32, pclmulqdq's of 0, 1, 0x10 and 0x11), a displacement of 0 is a
// form of its own; and signs.
constexpr uint8_t kProbeFills[] = {0x00, 0x01, 0x0A, 0x55, 0x80, 0xFF};

}  // namespace

DecodeCache::DecodeCache()
    : shape_slots_(size_t(2) << 16), slots_(size_t(1) << 12) {
  by_lead_.fill(kNoPattern);
}
DecodeCache::~DecodeCache() = default;

void DecodeCache::clear() {
  shapes_.clear();
  std::fill(shape_slots_.begin(), shape_slots_.end(), ShapeSlot{});
  patterns_.clear();
  std::fill(slots_.begin(), slots_.end(), Slot{});
  head_lengths_ = {};
  by_lead_.fill(kNoPattern);
  recent_.fill(Recent{});
}

// The bytes as two words (the last byte is always 0). They were just stored, mostly as the
// two words (InsnBytes::set_whole): a read that spans two stores would wait for both to land.
DecodeCache::Words DecodeCache::words_of(const InsnBytes& b) {
  uint64_t lo, hi;
  std::memcpy(&lo, b.bytes.data(), 8);
  std::memcpy(&hi, b.bytes.data() + 8, 8);
  return {lo, hi};
}

bool DecodeCache::matches(const Pattern& p, address_t ea, const InsnBytes& bytes, Words words) const {
  if (p.length > bytes.size || uint64_t(ea) + p.length > 0x100000000ull) return false;
  if ((words.lo & p.mask[0]) != p.bytes[0] || (words.hi & p.mask[1]) != p.bytes[1]) return false;
  if (!p.nonzero_disp) return true;
  const ValueFields& f = shapes_[p.shape].fields;
  return signed_field(std::span(bytes.bytes.data(), p.length), f.disp_offset, f.disp_size) != 0;
}

uint32_t DecodeCache::lookup(address_t ea, const InsnBytes& bytes, Words words) const {
  if (bytes.size == 0) return kNoPattern;
  const size_t mask = slots_.size() - 1;
  for (unsigned lengths = head_lengths_[bytes.bytes[0]]; lengths; lengths &= lengths - 1) {
    const unsigned head = static_cast<unsigned>(std::countr_zero(lengths));
    if (head > bytes.size) break;
    const uint32_t hash = head_hash(words.lo, words.hi, head);
    for (size_t i = hash & mask; slots_[i].pattern != kNoPattern; i = (i + 1) & mask) {
      if (slots_[i].hash != hash) continue;
      const Pattern& p = patterns_[slots_[i].pattern];
      if (p.head == head && matches(p, ea, bytes, words)) return slots_[i].pattern;
    }
  }
  return kNoPattern;
}

int DecodeCache::find_again(address_t ea, uint64_t generation, host_decoded_insn_t& out) {
  const Recent& recent = recent_[ea % recent_.size()];
  if (recent.ea != ea || recent.generation != generation || recent.shape == kNoShape) return 0;
  rebuild(shapes_[recent.shape], ea, recent.drawn, out);
  return recent.length;
}

int DecodeCache::find(address_t ea, uint64_t generation, const InsnBytes& bytes, host_decoded_insn_t& out) {
  const Words words = words_of(bytes);
  Recent& recent = recent_[ea % recent_.size()];
  uint32_t found = recent.pattern;
  if (recent.ea != ea || found == kNoPattern || !matches(patterns_[found], ea, bytes, words)) {
    uint32_t& hint = by_lead_[lead_of(words)];
    found = hint;
    if (found == kNoPattern || !matches(patterns_[found], ea, bytes, words)) {
      found = lookup(ea, bytes, words);
      if (found == kNoPattern) return 0;
      hint = found;
    }
  }
  const Pattern& p = patterns_[found];
  recent = {ea, found, generation, {}, p.shape, p.length};
  if (p.shape == kNoShape) return 0;
  const Shape& s = shapes_[p.shape];
  recent.drawn = drawn_from(s, std::span(bytes.bytes.data(), p.length));
  rebuild(s, ea, recent.drawn, out);
  return p.length;
}

bool DecodeCache::holds_elsewhere(const Shape& s, const Pattern& p, address_t ea, const uint8_t* bytes) const {
  // Another address, unlike in every part, so that targets and address-bound decodes show.
  const address_t elsewhere = ea ^ 0x2B5A5A50u;
  const bool values = p.head < p.length;
  for (const uint8_t fill : kProbeFills) {
    std::array<uint8_t, 16> probe;
    std::copy_n(bytes, probe.size(), probe.begin());
    for (unsigned i = 0; i < p.length; ++i)
      if (!(p.mask[i / 8] >> (i % 8 * 8) & 0xFF)) probe[i] = fill;
    if (p.nonzero_disp && signed_field(probe, s.fields.disp_offset, s.fields.disp_size) == 0)
      probe[s.fields.disp_offset] = 1;
    const std::span<const uint8_t> insn(probe.data(), p.length);
    host_decoded_insn_t expected, made;
    if (decode_bytes(elsewhere, insn, expected) != p.length) return false;
    rebuild(s, elsewhere, insn, made);
    if (std::memcmp(&expected, &made, sizeof made) != 0) return false;
    if (!values) break;
  }
  return true;
}

void DecodeCache::keep(address_t ea, const InsnBytes& held, const host_decoded_insn_t& insn, int length,
                       ValueFields fields) {
  if (length <= 0 || size_t(length) > held.size) return;
  const Words words = words_of(held);
  if (lookup(ea, held, words) != kNoPattern) return;  // bytes decoded each time
  if (shapes_.size() >= kMaxShapes || patterns_.size() >= kMaxPatterns) clear();
  const Shape s = shape_of(ea, insn, length, std::span(held.bytes.data(), size_t(length)), fields);

  // The value bytes a shape draws from are free; the rest are matched.
  std::array<uint8_t, 16> free{};
  bool nonzero_disp = false;
  if (draws(s, from_disp)) {
    std::fill_n(free.begin() + s.fields.disp_offset, s.fields.disp_size, 0xFF);
    for (int i = 0; i < HOST_MAX_OPERANDS; ++i)
      if (s.insn.ops[i].type == HOST_OP_DISPL && (s.source[i] & 0x0F) == kDisp) nonzero_disp = true;
  }
  if (draws(s, from_imm)) std::fill_n(free.begin() + s.fields.imm_offset, s.fields.imm_size, 0xFF);
  auto pattern = [&](bool with_values) {
    Pattern p{};
    p.length = static_cast<uint8_t>(length);
    p.head = p.length;
    std::array<uint8_t, 16> mask{};
    for (int i = 0; i < length; ++i) {
      const bool value = with_values && free[i];
      mask[i] = value ? 0 : 0xFF;
      if (value && p.head == p.length) p.head = static_cast<uint8_t>(i);
    }
    std::memcpy(p.mask.data(), mask.data(), 16);
    p.bytes = {words.lo & p.mask[0], words.hi & p.mask[1]};
    p.nonzero_disp = with_values && nonzero_disp;
    return p;
  };
  Pattern p = pattern(true);
  if (p.head == p.length || !holds_elsewhere(s, p, ea, held.bytes.data())) {
    p = pattern(false);
    if (!holds_elsewhere(s, p, ea, held.bytes.data())) {
      p.shape = kNoShape;
      add(p);
      return;
    }
  }
  p.shape = intern(s);
  add(p);
}

void DecodeCache::add(const Pattern& p) {
  if ((patterns_.size() + 1) * 2 > slots_.size()) {
    std::vector<Slot> grown(slots_.size() * 2);
    const size_t mask = grown.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.pattern == kNoPattern) continue;
      size_t i = slot.hash & mask;
      while (grown[i].pattern != kNoPattern) i = (i + 1) & mask;
      grown[i] = slot;
    }
    slots_ = std::move(grown);
  }
  const uint32_t hash = head_hash(p.bytes[0], p.bytes[1], p.head);
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].pattern != kNoPattern) i = (i + 1) & mask;
  slots_[i] = {hash, static_cast<uint32_t>(patterns_.size())};
  patterns_.push_back(p);
  head_lengths_[p.bytes[0] & 0xFF] |= static_cast<uint16_t>(1u << p.head);
  // A head of one byte leads instructions of any second byte.
  if (p.head >= 2) by_lead_[lead_of({p.bytes[0], 0})] = kNoPattern;
  else by_lead_.fill(kNoPattern);
}

uint16_t DecodeCache::intern(const Shape& s) {
  const uint32_t hash = hash_of(s);
  const size_t mask = shape_slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    ShapeSlot& slot = shape_slots_[i];
    if (slot.shape == kNoShape) {
      slot = {hash, static_cast<uint16_t>(shapes_.size())};
      shapes_.push_back(s);
      return slot.shape;
    }
    if (slot.hash == hash && std::memcmp(&shapes_[slot.shape], &s, sizeof s) == 0) return slot.shape;
  }
}

}  // namespace zelk::code
