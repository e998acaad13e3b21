#include "model/stream_guard.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <llvm/DebugInfo/MSF/MappedBlockStream.h>
#include <llvm/DebugInfo/PDB/Native/InfoStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>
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

std::string superblock_fault(const uint8_t* data, size_t size) {
  uint32_t block_size, blocks;
  if (size < 0x2C) return {};
  std::memcpy(&block_size, data + 0x20, 4);
  std::memcpy(&blocks, data + 0x28, 4);
  // a block size LLVM does not know, or a file that is no whole number of blocks, LLVM refuses
  // itself before it reads the count
  if ((block_size != 512 && block_size != 1024 && block_size != 2048 && block_size != 4096) || size % block_size != 0)
    return {};
  const uint64_t held = size / block_size;
  if (blocks <= held) return {};
  return "the superblock counts " + std::to_string(blocks) + " blocks, the file holds " + std::to_string(held);
}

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

std::vector<UnreadableDbiStream> unreadable_dbi_streams(llvm::pdb::PDBFile& file) {
  std::vector<UnreadableDbiStream> out;
  std::vector<uint8_t> bytes;
  if (!stream_bytes(file, llvm::pdb::StreamDBI, 0, 64, bytes) || bytes.size() < 64) return out;
  ByteReader r(bytes);
  int32_t sizes[9];
  if (!r.skip(24)) return out;
  for (int32_t& size : sizes)
    if (!r.i32(size)) return out;
  // modules, section contributions, section map, file info, type servers (then the MFC type
  // server index), the debug header's size, EC names: the debug header follows EC names
  const int32_t modules = sizes[0], contributions = sizes[1], map = sizes[2], file_info = sizes[3],
                servers = sizes[4], header = sizes[6], ec_names = sizes[7];
  int64_t at = 64;
  for (int32_t size : {modules, contributions, map, file_info, servers, ec_names}) {
    if (size < 0) return out;
    at += size;
  }
  if (header <= 0 || at > 0xFFFFFFFFll) return out;  // LLVM refuses the stream itself
  if (!stream_bytes(file, llvm::pdb::StreamDBI, static_cast<uint32_t>(at), static_cast<uint32_t>(header), bytes))
    return out;
  for (uint16_t kind : {uint16_t(llvm::pdb::DbgHeaderType::FPO), uint16_t(llvm::pdb::DbgHeaderType::SectionHdr),
                        uint16_t(llvm::pdb::DbgHeaderType::NewFPO)}) {
    if (2u * kind + 2 > bytes.size()) continue;
    const uint16_t stream = static_cast<uint16_t>(bytes[2 * kind] | bytes[2 * kind + 1] << 8);
    if (stream == llvm::pdb::kInvalidStreamIndex) continue;
    if (!stream_is_readable(file, stream) || file.getStreamByteSize(stream) == 0)
      out.push_back({kind, stream, static_cast<uint32_t>(at + 2 * kind)});
  }
  return out;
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
