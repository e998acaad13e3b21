// SHA-256, fed piece by piece: one of the checksums a PDB records for its source files.
#pragma once

#include "dbwrite/sha_blocks.h"

class sha256_t : public sha_blocks_t<sha256_t, 8> {
public:
  sha256_t();

private:
  friend class sha_blocks_t<sha256_t, 8>;
  void transform(const uint8_t* block64);
};
