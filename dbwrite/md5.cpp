/*
 * Computes the MD5 of a stream in 64-byte blocks, holding a partial block back until more data or
 * the padding fills it. The constructor resets the state and consumes the whole stream; the first
 * digest() call then pads, appends the bit length and keeps the result for later calls. The hex
 * text is made from the digest bytes on demand and dropped when they change.
 */
#include "dbwrite/md5.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t sine_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// One row for each round; the column is the step number modulo 4.
constexpr uint8_t shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31, since a shift by 32 is undefined; the table's values run from 4 to 23.
constexpr uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Assembled byte by byte, so the result does not depend on the machine's byte order or on
// alignment.
uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The copy starts without hex text and makes its own when asked.
md5_digest_t::md5_digest_t(const md5_digest_t& other) { memcpy(bytes, other.bytes, sizeof bytes); }

md5_digest_t& md5_digest_t::operator=(const md5_digest_t& other) {
  if (this != &other) {
    memcpy(bytes, other.bytes, sizeof bytes);
    hex_text.reset();
  }
  return *this;
}

const char* md5_digest_t::hex() {
  if (!hex_text) {
    hex_text = std::make_unique<char[]>(33);
    // Each call writes two digits and a terminator, which the next pair overwrites.
    for (int i = 0; i < 16; ++i) snprintf(hex_text.get() + 2 * i, 3, "%02x", bytes[i]);
    hex_text[32] = '\0';
  }
  return hex_text.get();
}

md5_t::md5_t(std::istream& stream) {
  reset();
  char buffer[1024];
  while (!(stream.rdstate() & (std::ios::failbit | std::ios::badbit))) {
    // The last read usually comes up short and sets failbit, yet its bytes count: 2500 bytes
    // arrive as 1024, 1024 and 452, and the loop ends only after the third update.
    stream.read(buffer, sizeof buffer);
    update(reinterpret_cast<const uint8_t*>(buffer), static_cast<uint32_t>(stream.gcount()));
  }
}

md5_t::~md5_t() { memset(block, 0, sizeof block); }

void md5_t::reset() {
  state[0] = 0x67452301;
  state[1] = 0xEFCDAB89;
  state[2] = 0x98BADCFE;
  state[3] = 0x10325476;
  bit_count[0] = bit_count[1] = 0;
  memset(block, 0, sizeof block);
  pending = true;
}

void md5_t::update(const uint8_t* data, uint32_t count) {
  if (count == 0) return;
  pending = true;
  // Bytes waiting in block: after 70 bytes the count is 560 bits, and 560 / 8 modulo 64 is 6.
  uint32_t used = (bit_count[0] >> 3) & 0x3F;
  uint32_t low = bit_count[0] + (count << 3);
  // A sum smaller than before has wrapped, so it carries into the high half; count >> 29 adds the
  // bits that count << 3 drops.
  if (low < bit_count[0]) ++bit_count[1];
  bit_count[0] = low;
  bit_count[1] += count >> 29;

  uint32_t room = 64 - used;
  uint32_t i = 0;
  if (count >= room) {
    memcpy(block + used, data, room);
    transform(block);
    // whole blocks straight from the caller's buffer
    for (i = room; i + 63 < count; i += 64) transform(data + i);
    used = 0;
  }
  memcpy(block + used, data + i, count - i);
}

namespace {

// One of the four rounds: 16 steps, each with the round's mixing function and word order.
// Written out per round so that the compiler unrolls them into straight code; a switch per
// step made checking a large source file cost several times the reading.
template <int Round>
void md5_round(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t (&x)[16]) {
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) {
    const int i = Round * 16 + j;
    uint32_t f;
    int g;
    if constexpr (Round == 0) f = (b & c) | (~b & d), g = i;
    else if constexpr (Round == 1) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
    else if constexpr (Round == 2) f = b ^ c ^ d, g = (3 * i + 5) % 16;
    else f = c ^ (b | ~d), g = (7 * i) % 16;
    // Steps 16 and 17 show the word order of the second round: 5 * 16 + 1 = 81 picks word 1, and
    // 86 picks word 6.
    const uint32_t next = b + rotl(a + f + sine_table[i] + x[g], shifts[Round][j % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
}

}  // namespace

void md5_t::transform(const uint8_t* block64) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le32(block64 + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // The rounds must run in this order, as each goes on from the four values the last one left.
  md5_round<0>(a, b, c, d, x);
  md5_round<1>(a, b, c, d, x);
  md5_round<2>(a, b, c, d, x);
  md5_round<3>(a, b, c, d, x);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  memset(x, 0, sizeof x);
}

md5_digest_t& md5_t::digest() {
  if (pending) {
    uint8_t length[8];
    // Saved before padding, because update() counts the padding bytes as well.
    store_le32(length, bit_count[0]);
    store_le32(length + 4, bit_count[1]);
    uint32_t used = (bit_count[0] >> 3) & 0x3F;
    // Fills up to 56 modulo 64, leaving 8 bytes for the length: 3 used bytes take 53, 60 take
    // another 60. The most is 64, at 56 used, which is the size of the padding array.
    uint32_t pad = used < 56 ? 56 - used : 120 - used;
    static const uint8_t padding[64] = {0x80};
    update(padding, pad);
    update(length, 8);
    for (int i = 0; i < 4; ++i) store_le32(result.bytes + 4 * i, state[i]);
    result.hex_text.reset();
    // Must follow the updates, which set pending again; otherwise a second call would pad the
    // already padded state.
    pending = false;
  }
  return result;
}
