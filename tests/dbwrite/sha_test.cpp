// SHA-1 and SHA-256 against the FIPS 180 examples, fed whole and piece by piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "dbwrite/sha1.h"
#include "dbwrite/sha256.h"

namespace {

// Works for either hasher, which needs update, finish and a digest_size constant. The piece size
// must not be zero, or the loop would never advance. Empty data makes no update call at all, so
// finish must cope with a fresh hasher.
template <typename Hasher>
std::string digest_hex(const std::string& data, std::size_t piece) {
  Hasher hasher;
  for (std::size_t at = 0; at < data.size(); at += piece)
    hasher.update(reinterpret_cast<const uint8_t*>(data.data()) + at, std::min(piece, data.size() - at));
  uint8_t digest[Hasher::digest_size];
  hasher.finish(digest);
  std::string out;
  // Two hex digits and the terminating null.
  char two[3];
  for (uint8_t byte : digest) {
    std::snprintf(two, sizeof two, "%02x", byte);
    out += two;
  }
  return out;
}

struct sha_case {
  std::string text;
  const char* sha1;
  const char* sha256;
};

TEST(Sha, Fips180Examples) {
  // The third text is 56 bytes long, so its padding and length spill into a second block.
  const sha_case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Pieces of 1, 63 and 64 bytes cross the block boundaries every way.
  for (const sha_case& c : cases) {
    // The last size exceeds the text, so everything goes in one update; adding 1 also keeps it
    // above zero for the empty text.
    for (std::size_t piece : {std::size_t(1), std::size_t(63), std::size_t(64), c.text.size() + 1}) {
      // Skips a million one-byte updates per hasher; the long text still runs in pieces of 63 and
      // 64.
      if (piece == 1 && c.text.size() > 1000) continue;
      EXPECT_EQ(digest_hex<sha1_t>(c.text, piece), c.sha1) << c.text.size() << " bytes, pieces of " << piece;
      EXPECT_EQ(digest_hex<sha256_t>(c.text, piece), c.sha256) << c.text.size() << " bytes, pieces of " << piece;
    }
  }
}

} // namespace
