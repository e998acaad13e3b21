// SHA-1 (FIPS 180-4), fed piece by piece: one of the checksums a PDB records for its source
// files.
#pragma once

#include <cstddef>
#include <cstdint>

class sha1_t {
public:
  static constexpr std::size_t digest_size = 20;

  sha1_t();
  void update(const uint8_t* data, std::size_t count);
  // The digest of everything fed; the object is used up.
  void finish(uint8_t (&digest)[digest_size]);

private:
  void transform(const uint8_t* block64);

  uint32_t state[5];
  uint64_t length = 0;  // bytes fed
  uint8_t block[64];
};
