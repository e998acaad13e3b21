/*
 * Hashes known inputs through a string stream and compares the lowercase hex text with expected
 * digests. All of the hashing happens in the md5_t constructor, which drains the stream from its
 * current position; digest() afterwards only hands out the finished result. The later tests pin
 * the state the stream is left in.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dbwrite/md5.h"

namespace {

std::string md5_hex(const std::string& data) {
  // The stream must be filled before md5_t is built on it, and the std::string return copies the
  // text before the hasher goes away.
  std::istringstream in(data);
  md5_t md5(in);
  return md5.digest().hex();
}

TEST(Md5, Rfc1321Suite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto [text, digest] : suite) EXPECT_EQ(md5_hex(text), digest) << '"' << text << '"';
}

// With 55 bytes the 0x80 byte and the 8-byte length just fill one 64-byte block; 56 bytes force a
// second.
TEST(Md5, BlockAndChunkBoundaries) {
  // Digests of n bytes 'a', as md5sum gives them.
  const std::pair<size_t, const char*> cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},   {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},   {64, "014842d480b571495a4a0363793f7367"},
      {1023, "e3e210ff5dfc9da789cdbee262348db6"}, {1024, "c9a34cfc85d982698c6ac89f76071abd"},
      {1025, "ae187e1febee2a150b64849c32d566ca"},
  };
  for (auto [n, digest] : cases) EXPECT_EQ(md5_hex(std::string(n, 'a')), digest) << n;
}

TEST(Md5, DigestIsStableAndStreamEndsFailed) {
  std::istringstream in("abc");
  md5_t md5(in);
  EXPECT_TRUE(in.eof());
  EXPECT_TRUE(in.fail());
  md5_digest_t& d = md5.digest();
  const char* text = d.hex();
  // Both sides are const char*, so this compares addresses: a second call must return the same
  // buffer.
  EXPECT_EQ(md5.digest().hex(), text);
  EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(d.bytes[0], 0x90);
  EXPECT_EQ(d.bytes[15], 0x72);
}

TEST(Md5, HashesFromTheStreamPosition) {
  std::istringstream in("xyzabc");
  in.seekg(3);
  md5_t md5(in);
  EXPECT_STREQ(md5.digest().hex(), "900150983cd24fb0d6963f7d28e17f72");

  std::istringstream failed("abc");
  // A stream that has already failed yields no bytes, so the digest is that of empty input.
  failed.setstate(std::ios::failbit);
  md5_t none(failed);
  EXPECT_STREQ(none.digest().hex(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
