/*
 * Reads the 56-byte header of a type stream and refuses the stream when its index range promises
 * more records than its record bytes could hold, or when the adjusters' bytes in the hash stream
 * do not pass as a hash table.
 */
#include "model/types/type_stream_checks.h"

#include <vector>

#include "model/base/byte_reader.h"
#include "model/msf/hash_table_check.h"
#include "model/msf/stream_checks.h"

namespace zelk::pdb {

bool type_stream_is_sane(llvm::pdb::PDBFile& file, uint32_t stream) {
  std::vector<uint8_t> bytes;
  if (!stream_bytes(file, stream, 0, 56, bytes) || bytes.size() < 56) return false;
  ByteReader r(bytes);
  uint32_t version, header_size, begin, end, record_bytes, key_size, buckets;
  uint16_t hash_stream, aux_stream;
  int32_t value_off, offsets_off, adj_off;
  uint32_t value_len, offsets_len, adj_len;
  if (!r.u32(version) || !r.u32(header_size) || !r.u32(begin) || !r.u32(end) || !r.u32(record_bytes) ||
      !r.u16(hash_stream) || !r.u16(aux_stream) || !r.u32(key_size) || !r.u32(buckets) || !r.i32(value_off) ||
      !r.u32(value_len) || !r.i32(offsets_off) || !r.u32(offsets_len) || !r.i32(adj_off) || !r.u32(adj_len))
    return false;
  // every record takes at least four bytes
  if (end > begin && end - begin > record_bytes / 4 + 1) return false;
  // With no adjusters, or no hash stream (0xFFFF), there is no table to check.
  if (adj_len == 0 || hash_stream == 0xFFFF) return true;
  // A negative offset is refused before the cast, which would turn it into a huge unsigned one.
  if (adj_off < 0 || !stream_bytes(file, hash_stream, static_cast<uint32_t>(adj_off), adj_len, bytes)) return false;
  ByteReader h(bytes);
  return hash_table_is_sane(h, 4);
}

}  // namespace zelk::pdb
