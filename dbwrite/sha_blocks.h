// What SHA-1 and SHA-256 (FIPS 180-4) share: the message fed in 64-byte blocks, padded at the
// end with a 1 bit, zeros and its length in bits, big-endian; the digest is the state's words,
// big-endian. Hash gives transform(block), the compression of one block into state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

template <typename Hash, std::size_t Words>
class sha_blocks_t {
public:
  static constexpr std::size_t digest_size = 4 * Words;

  void update(const uint8_t* data, std::size_t count) {
    std::size_t held = static_cast<std::size_t>(length % 64);
    length += count;
    while (count > 0) {
      const std::size_t take = std::min<std::size_t>(64 - held, count);
      std::memcpy(block + held, data, take);
      held += take;
      data += take;
      count -= take;
      if (held == 64) {
        static_cast<Hash*>(this)->transform(block);
        held = 0;
      }
    }
  }

  // The digest of everything fed; the object is used up.
  void finish(uint8_t (&digest)[digest_size]) {
    const uint64_t bits = length * 8;
    static const uint8_t pad[64] = {0x80};
    const std::size_t held = static_cast<std::size_t>(length % 64);
    update(pad, held < 56 ? 56 - held : 120 - held);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(tail, 8);
    for (std::size_t i = 0; i < Words; ++i)
      for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(state[i] >> (24 - 8 * k));
  }

protected:
  static uint32_t big_endian_word(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  }

  uint32_t state[Words] = {};

private:
  uint64_t length = 0;  // bytes fed
  uint8_t block[64] = {};
};
