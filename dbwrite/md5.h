// MD5 (RFC 1321) over everything an input stream delivers.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>

struct md5_digest_t {
  uint8_t bytes[16] = {};
  // The digest as 32 lower-case hex digits, made on first request; released whenever
  // the bytes change.
  std::unique_ptr<char[]> hex_text;

  md5_digest_t() = default;
  md5_digest_t(const md5_digest_t& other);
  md5_digest_t& operator=(const md5_digest_t& other);

  const char* hex();
};

class md5_t {
 public:
  // Reads the stream from its position until it fails (normally at its end).
  explicit md5_t(std::istream& stream);
  ~md5_t();
  md5_t(const md5_t&) = delete;
  md5_t& operator=(const md5_t&) = delete;

  md5_digest_t& digest();

 private:
  void reset();
  void update(const uint8_t* data, uint32_t count);
  void transform(const uint8_t* block64);

  uint32_t state[4];
  uint32_t bit_count[2];  // low half first
  uint8_t block[64];
  md5_digest_t result;
  bool pending;
};
