#include "model/stream_guard.h"

#include <algorithm>
#include <vector>

#include <llvm/DebugInfo/MSF/MappedBlockStream.h>
#include <llvm/DebugInfo/PDB/Native/InfoStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/Support/BinaryStreamReader.h>

#include "model/byte_reader.h"

namespace zelk::pdb {
namespace {

// Bucket counts above this are not believed: no real table comes close.
constexpr uint32_t max_capacity = 1u << 20;

// Reads bytes [offset, offset + length) of a stream (clamped to its end).
bool stream_bytes(llvm::pdb::PDBFile& file, uint32_t stream, uint32_t offset, uint32_t length,
                  std::vector<uint8_t>& out) {
  out.clear();
  if (!stream_is_readable(file, stream)) return false;
  auto s = file.safelyCreateIndexedStream(stream);
  if (!s) {
    llvm::consumeError(s.takeError());
    return false;
  }
  uint32_t size = (*s)->getLength();
  if (offset > size) return false;
  length = std::min(length, size - offset);
  llvm::BinaryStreamReader reader(**s);
  reader.setOffset(offset);
  llvm::ArrayRef<uint8_t> bytes;
  if (auto err = reader.readBytes(bytes, length)) {
    llvm::consumeError(std::move(err));
    return false;
  }
  out.assign(bytes.begin(), bytes.end());
  return true;
}

// A serialized llvm::pdb::HashTable with values of value_size bytes; key_ok checks each key.
template <typename KeyCheck>
bool hash_table_is_sane(ByteReader& r, size_t value_size, KeyCheck&& key_ok) {
  uint32_t size, capacity;
  if (!r.u32(size) || !r.u32(capacity)) return false;
  if (capacity == 0 || capacity > max_capacity || size > capacity) return false;
  uint32_t present_bits = 0;
  for (int vector = 0; vector < 2; ++vector) {
    uint32_t words;
    if (!r.u32(words) || words > r.remaining() / 4) return false;
    for (uint32_t w = 0; w < words; ++w) {
      uint32_t bits;
      if (!r.u32(bits)) return false;
      if (bits == 0) continue;
      // no bit at or beyond the capacity
      if (uint64_t{w} * 32 + (31 - __builtin_clz(bits)) >= capacity) return false;
      if (vector == 0) present_bits += __builtin_popcount(bits);
    }
  }
  if (present_bits != size || uint64_t{size} * (4 + value_size) > r.remaining()) return false;
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t key;
    if (!r.u32(key) || !key_ok(key) || !r.skip(value_size)) return false;
  }
  return true;
}

bool hash_table_is_sane(ByteReader& r, size_t value_size) {
  return hash_table_is_sane(r, value_size, [](uint32_t) { return true; });
}

}  // namespace

bool stream_is_readable(llvm::pdb::PDBFile& file, uint32_t stream) {
  if (stream >= file.getNumStreams()) return false;
  uint32_t size = file.getStreamByteSize(stream);
  if (size == 0xFFFFFFFFu) return false;
  auto blocks = file.getStreamBlockList(stream);
  if (uint64_t{size} > uint64_t{blocks.size()} * file.getBlockSize()) return false;
  // LLVM's own check of the block map computes (block + 1) * block size in 32 bits, so the
  // block 0xFFFFFFFF passes it, and a read there fails where LLVM asserts it cannot
  const uint64_t file_blocks = file.getFileSize() / file.getBlockSize();
  return std::all_of(blocks.begin(), blocks.end(), [&](uint32_t block) { return block < file_blocks; });
}

bool named_stream_is_readable(llvm::pdb::PDBFile& file, const char* name) {
  auto info = file.getPDBInfoStream();
  if (!info) {
    llvm::consumeError(info.takeError());
    return false;
  }
  auto index = info->getNamedStreamIndex(name);
  if (!index) {
    llvm::consumeError(index.takeError());
    return false;
  }
  return stream_is_readable(file, *index);
}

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
    if (key >= string_bytes) return false;
    for (size_t i = names_at + key; i < names_at + string_bytes; ++i)
      if (bytes[i] == 0) return true;
    return false;
  };
  return hash_table_is_sane(r, 4, name_ok);
}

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
  if (adj_len == 0 || hash_stream == 0xFFFF) return true;
  if (adj_off < 0 || !stream_bytes(file, hash_stream, static_cast<uint32_t>(adj_off), adj_len, bytes)) return false;
  ByteReader h(bytes);
  return hash_table_is_sane(h, 4);
}

bool injected_sources_are_sane(llvm::pdb::PDBFile& file, uint32_t stream) {
  std::vector<uint8_t> bytes;
  if (!stream_bytes(file, stream, 0, 0xFFFFFFFFu, bytes)) return false;
  ByteReader r(bytes);
  return r.skip(64) && hash_table_is_sane(r, 40);
}

}  // namespace zelk::pdb
