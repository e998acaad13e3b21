#include "dbwrite/sha1.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

} // namespace

sha1_t::sha1_t() : state{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u}, block{} {}

void sha1_t::update(const uint8_t* data, std::size_t count) {
  std::size_t held = static_cast<std::size_t>(length % 64);
  length += count;
  while (count > 0) {
    const std::size_t take = std::min<std::size_t>(64 - held, count);
    std::memcpy(block + held, data, take);
    held += take;
    data += take;
    count -= take;
    if (held == 64) {
      transform(block);
      held = 0;
    }
  }
}

void sha1_t::finish(uint8_t (&digest)[digest_size]) {
  const uint64_t bits = length * 8;
  static const uint8_t pad[64] = {0x80};
  const std::size_t held = static_cast<std::size_t>(length % 64);
  update(pad, held < 56 ? 56 - held : 120 - held);
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  update(tail, 8);
  for (int i = 0; i < 5; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(state[i] >> (24 - 8 * k));
}

void sha1_t::transform(const uint8_t* block64) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block64[4 * i]) << 24 | uint32_t(block64[4 * i + 1]) << 16 | uint32_t(block64[4 * i + 2]) << 8 |
           block64[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rotate_left(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const uint32_t t = rotate_left(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotate_left(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}
