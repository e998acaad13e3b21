// SHA-1, fed piece by piece: one of the checksums a PDB records for its source files.
#pragma once

#include "dbwrite/sha_blocks.h"

class sha1_t : public sha_blocks_t<sha1_t, 5> {
public:
  sha1_t();

private:
  friend class sha_blocks_t<sha1_t, 5>;
  void transform(const uint8_t* block64);
};
