/*
 * Each check copies a whole stream into memory, steps over what precedes the hash table and passes
 * the reader on to hash_table_is_sane. A stream too short for those steps fails.
 */
#include "model/info/info_checks.h"

#include <vector>

#include "model/base/byte_reader.h"
#include "model/msf/hash_table_check.h"
#include "model/msf/stream_checks.h"

namespace zelk::pdb {

bool info_stream_is_sane(llvm::pdb::PDBFile& file) {
  std::vector<uint8_t> bytes;
  if (!stream_bytes(file, 1, 0, 0xFFFFFFFFu, bytes)) return false;
  ByteReader r(bytes);
  uint32_t string_bytes;
  if (!r.skip(28) || !r.u32(string_bytes)) return false;
  size_t names_at = r.offset();
  if (!r.skip(string_bytes)) return false;
  // the keys are offsets of NUL-terminated names in the buffer before the table
  auto name_ok = [&](uint32_t key) {
    // With 10 string bytes, key 9 may pass and key 10 is refused.
    if (key >= string_bytes) return false;
    // The search stops where the names end, so a zero byte inside the table cannot terminate a
    // name.
    for (size_t i = names_at + key; i < names_at + string_bytes; ++i)
      if (bytes[i] == 0) return true;
    return false;
  };
  return hash_table_is_sane(r, 4, name_ok);
}

bool injected_sources_are_sane(llvm::pdb::PDBFile& file, uint32_t stream) {
  std::vector<uint8_t> bytes;
  if (!stream_bytes(file, stream, 0, 0xFFFFFFFFu, bytes)) return false;
  ByteReader r(bytes);
  return r.skip(64) && hash_table_is_sane(r, 40);
}

}  // namespace zelk::pdb
