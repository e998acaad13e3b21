/*
 * Turns small numbers and names into the NUL-free byte forms used inside type strings, and reads
 * them back. The encode functions build strings and return an empty one for a value out of range,
 * while ByteCursor walks a byte span and reports failure as nullopt. Both sides must change
 * together, since each reader undoes exactly what its encoder writes. The C entry points at the
 * end wrap the encoders for callers with fixed buffers.
 */
#include "types/type_codes.h"

#include <cstring>

#include "core/guarded.h"
#include "database/database.h"
#include "zelk/host_typelib.h"

namespace zelk::types {

namespace {

// 7-bit groups of a value, most significant first; none for 0.
std::string groups_of(uint32_t value) {
  std::string out;
  for (; value; value >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  return out;
}

}  // namespace

std::optional<uint8_t> ByteCursor::peek() const {
  if (at_end()) return std::nullopt;
  return bytes_[pos_];
}

std::optional<uint8_t> ByteCursor::next() {
  if (at_end()) return std::nullopt;
  return bytes_[pos_++];
}

// Undoes encode_dt: bytes C9 01 give 0x49 from the first and 0 from the second, and adding 0x7F
// makes 200. A failed read may already have consumed a byte, so the cursor is not back at the
// start of the number.
std::optional<uint32_t> ByteCursor::dt() {
  auto b0 = next();
  if (!b0 || *b0 == 0) return std::nullopt;
  if (*b0 < 0x80) return *b0 - 1u;
  auto b1 = next();
  if (!b1 || *b1 == 0) return std::nullopt;
  return ((*b0 & 0x7Fu) | ((*b1 - 1u) << 7)) + 0x7Fu;
}

std::optional<std::pair<uint32_t, uint32_t>> ByteCursor::array_dimension() {
  auto header = next();
  // Bit 7 must be set and bit 6 clear; the two group counts fill the remaining six bits.
  if (!header || (*header & 0xC0) != 0x80) return std::nullopt;
  unsigned gc = (*header >> 3) & 7, gb = *header & 7;
  if (gc > 5 || gb > 5 || gc + gb > 8) return std::nullopt;
  auto read = [&](unsigned groups) -> std::optional<uint32_t> {
    // Five groups hold 35 bits, so the value is gathered in 64 bits and refused if it exceeds 32.
    uint64_t v = 0;
    for (unsigned i = 0; i < groups; ++i) {
      auto b = next();
      if (!b || !(*b & 0x80)) return std::nullopt;
      v = (v << 7) | (*b & 0x7Fu);
    }
    if (v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<uint32_t>(v);
  };
  auto count = read(gc);
  if (!count) return std::nullopt;
  auto base = read(gb);
  if (!base) return std::nullopt;
  return std::pair{*count, *base};
}

std::optional<uint32_t> ByteCursor::delta() {
  uint64_t v = 0;
  // Four base-127 digits stop near 260 million, so a 32-bit value can need five. A fifth byte that
  // still has bit 7 set ends in failure.
  for (int i = 0; i < 5; ++i) {
    auto b = next();
    // 0xFF would be digit 127, which base 127 does not have.
    if (!b || *b == 0 || *b == 0xFF) return std::nullopt;
    if (*b & 0x80) {
      v = v * 127 + (*b & 0x7Fu);
      continue;
    }
    v = v * 127 + (*b - 1u);
    if (v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<uint32_t>(v);
  }
  return std::nullopt;
}

std::optional<std::string> ByteCursor::name() {
  auto n = dt();
  // pos_ never passes the end, so the subtraction cannot wrap.
  if (!n || *n > bytes_.size() - pos_) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(bytes_.data() + pos_), *n);
  // A name never holds a NUL: the strings are handed on NUL-terminated.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  pos_ += *n;
  return out;
}

std::string encode_dt(uint32_t value) {
  // At 0x7FFE the second byte is already 0xFF; one more would wrap it to zero and end the type
  // string early.
  if (value > kMaxDt) return {};
  if (value < 0x7F) return std::string(1, static_cast<char>(value + 1));
  uint32_t u = value - 0x7F;
  return {static_cast<char>(0x80 | (u & 0x7F)), static_cast<char>((u >> 7) + 1)};
}

std::string encode_array_dimension(uint32_t count, uint32_t base) {
  // Zero has no groups, so count 300 with base 0 becomes 90 82 AC: a header announcing two and
  // zero groups, then 2 and 44, as 2 * 128 + 44 = 300.
  std::string c = groups_of(count), b = groups_of(base);
  if (c.size() + b.size() > 8) return {};
  return static_cast<char>(0x80 | (c.size() << 3) | b.size()) + c + b;
}

std::string encode_delta(uint32_t value) {
  // Built from the last digit backwards: 1000 leaves 111, stored as 0x70, then 7 goes in front as
  // 0x87.
  std::string out(1, static_cast<char>(value % 127 + 1));
  for (value /= 127; value; value /= 127)
    out.insert(out.begin(), static_cast<char>(0x80 | (value % 127)));
  return out;
}

std::string encode_name(std::string_view name) {
  // Clamping before the cast keeps a huge length from being cut to a small valid one. An empty
  // name is not a failure: it encodes as the single byte 01.
  std::string n = encode_dt(static_cast<uint32_t>(std::min<size_t>(name.size(), kMaxDt + 1)));
  if (n.empty()) return {};
  return n.append(name);
}

uint8_t int_atom_for_size(uint32_t size, uint32_t int_size) {
  // Tested first, so with a 4-byte int size 4 gives 0x07 and not 0x04.
  if (size == int_size) return 0x07;
  switch (size) {
    case 1: return 0x02;
    case 2: return 0x03;
    case 4: return 0x04;
    case 8: return 0x05;
    case 16: return 0x06;
    default: return 0x07;
  }
}

}  // namespace zelk::types

namespace {

// Copies an encoding into a caller's zeroed buffer of `size` bytes, keeping a NUL after it.
void put(uint8_t* buf, size_t size, const std::string& bytes) {
  // An encoding that does not fit leaves the buffer untouched. A refused value arrives as an empty
  // string and writes just the NUL. The callers' sizes 3, 10 and 6 are the longest encodings plus
  // that NUL.
  if (!buf || bytes.size() >= size) return;
  std::memcpy(buf, bytes.data(), bytes.size());
  buf[bytes.size()] = 0;
}

}  // namespace

extern "C" {

ZELK_HOST_API void host_encode_dt(uint8_t* buf3, uint32_t value) {
  zelk::guarded(0, [&] { put(buf3, 3, zelk::types::encode_dt(value)); return 0; });
}

ZELK_HOST_API void host_encode_array_dimension(uint8_t* buf10, uint32_t count, uint32_t base) {
  zelk::guarded(0, [&] {
    put(buf10, 10, zelk::types::encode_array_dimension(count, base));
    return 0;
  });
}

ZELK_HOST_API void host_encode_delta(uint8_t* buf6, uint32_t value) {
  zelk::guarded(0, [&] { put(buf6, 6, zelk::types::encode_delta(value)); return 0; });
}

ZELK_HOST_API uint8_t host_int_type_for_size(uint32_t size) {
  return zelk::types::int_atom_for_size(size, zelk::db().info().int_size);
}

}
