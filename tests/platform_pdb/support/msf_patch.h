// Damage made to measure in a real PDB's bytes: the MSF stream directory and the streams read
// by hand, so that a test can change the few bytes it means (a stream's size, a type record's
// referent) wherever the blocks put them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace zelk::test {

class MsfPatch {
 public:
  explicit MsfPatch(std::vector<uint8_t>& bytes) : b_(bytes) {
    block_size_ = u32_at(0x20);
    uint32_t map = u32_at(0x34);
    uint32_t directory_bytes = u32_at(0x2C);
    for (uint32_t i = 0; i < (directory_bytes + block_size_ - 1) / block_size_; ++i)
      directory_.push_back(u32_at(size_t{map} * block_size_ + 4 * i));
    uint32_t streams = directory_u32(0);
    uint32_t at = 4 + 4 * streams;
    for (uint32_t s = 0; s < streams; ++s) {
      uint32_t size = directory_u32(4 + 4 * s);
      std::vector<uint32_t>& blocks = blocks_.emplace_back();
      block_entries_.push_back(at);
      for (uint32_t n = size == 0xFFFFFFFFu ? 0 : (size + block_size_ - 1) / block_size_; n > 0; --n, at += 4)
        blocks.push_back(directory_u32(at));
    }
  }

  void set_stream_size(uint32_t stream, uint32_t size) { put32(directory_offset(4 + 4 * stream), size); }
  // The stream made one without blocks, of no bytes or sized as missing (0xFFFFFFFF); the
  // streams after it keep theirs (the directory is written anew, shorter).
  void empty_stream(uint32_t stream, uint32_t size = 0) {
    std::vector<uint32_t> words{static_cast<uint32_t>(blocks_.size())};
    for (uint32_t s = 0; s < blocks_.size(); ++s) words.push_back(s == stream ? size : directory_u32(4 + 4 * s));
    for (uint32_t s = 0; s < blocks_.size(); ++s)
      if (s != stream) words.insert(words.end(), blocks_[s].begin(), blocks_[s].end());
    for (uint32_t i = 0; i < words.size(); ++i) put32(directory_offset(4 * i), words[i]);
    put32(0x2C, static_cast<uint32_t>(4 * words.size()));
    blocks_[stream].clear();
  }
  // A field of the superblock (0x28: the block count).
  void set_superblock_u32(uint32_t at, uint32_t value) { put32(at, value); }
  // The directory's entry for the n-th block of the stream.
  void set_stream_block(uint32_t stream, uint32_t n, uint32_t block) {
    put32(directory_offset(block_entries_.at(stream) + 4 * n), block);
  }

  uint32_t stream_u16(uint32_t stream, uint32_t at) const {
    return b_[stream_offset(stream, at)] | b_[stream_offset(stream, at + 1)] << 8;
  }
  uint32_t stream_u32(uint32_t stream, uint32_t at) const {
    return stream_u16(stream, at) | stream_u16(stream, at + 2) << 16;
  }
  void set_stream_u32(uint32_t stream, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b_[stream_offset(stream, at + i)] = static_cast<uint8_t>(value >> (8 * i));
  }
  void set_stream_u16(uint32_t stream, uint32_t at, uint16_t value) {
    for (int i = 0; i < 2; ++i) b_[stream_offset(stream, at + i)] = static_cast<uint8_t>(value >> (8 * i));
  }

  // Offsets in the DBI stream (3): its substreams follow the 64-byte header in the order of
  // their sizes there (modules, section contributions, section map, file info, type server
  // map, EC names), then the optional debug header.
  uint32_t dbi_substream(int n) const {
    static const uint32_t size_at[] = {24, 28, 32, 36, 40, 52};
    uint32_t at = 64;
    for (int i = 0; i < n; ++i) at += stream_u32(3, size_at[i]);
    return at;
  }
  uint32_t dbi_file_info() const { return dbi_substream(3); }
  // The optional debug header's entry of a kind (5: section headers, 9: new frame data).
  uint32_t dbi_debug_entry(int kind) const { return dbi_substream(6) + 2 * kind; }
  uint32_t dbi_debug_stream(int kind) const { return stream_u16(3, dbi_debug_entry(kind)); }

  // Where the first module's C13 subsections start in its stream (after its symbols and C11
  // lines, whose sizes its module record gives).
  uint32_t first_module_c13() const { return stream_u32(3, 64 + 36) + stream_u32(3, 64 + 40); }
  // The offset of the first record of one of the kinds in the first module's symbols.
  std::optional<uint32_t> first_module_record(std::initializer_list<uint16_t> kinds) const {
    const uint32_t stream = first_module_stream(), end = stream_u32(3, 64 + 36);
    for (uint32_t at = 4; at + 4 <= end; at += 2 + stream_u16(stream, at))
      for (uint16_t kind : kinds)
        if (stream_u16(stream, at + 2) == kind) return at;
    return std::nullopt;
  }

  // Where the payload of the first module's file checksums subsection starts in its stream.
  std::optional<uint32_t> first_module_checksums() const {
    const uint32_t stream = first_module_stream(), end = first_module_c13() + stream_u32(3, 64 + 44);
    for (uint32_t at = first_module_c13(); at + 8 <= end; at += 8 + ((stream_u32(stream, at + 4) + 3) & ~3u))
      if (stream_u32(stream, at) == 0xF4) return at + 8;
    return std::nullopt;
  }
  // The string table's stream: the one that opens with its signature.
  std::optional<uint32_t> names_stream() const {
    for (uint32_t s = 5; s < blocks_.size(); ++s)
      if (directory_u32(4 + 4 * s) >= 12 && directory_u32(4 + 4 * s) != 0xFFFFFFFFu && stream_u32(s, 0) == 0xEFFEEFFEu)
        return s;
    return std::nullopt;
  }

  // The symbol stream of the first module (from the DBI stream's first module record).
  uint32_t first_module_stream() const { return stream_u16(3, 64 + 34); }

  // The type index of the first TPI record of the kind, and where its payload starts.
  std::optional<std::pair<uint32_t, uint32_t>> first_type(uint16_t kind) const {
    uint32_t at = stream_u32(2, 4), index = stream_u32(2, 8), end = stream_u32(2, 12);
    for (; index < end; ++index) {
      uint32_t length = stream_u16(2, at);
      if (stream_u16(2, at + 2) == kind) return std::pair(index, at + 4);
      at += 2 + length;
    }
    return std::nullopt;
  }
  // The type index and payload offset of every TPI record of the kind.
  std::vector<std::pair<uint32_t, uint32_t>> types_of_kind(uint16_t kind) const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    uint32_t at = stream_u32(2, 4), index = stream_u32(2, 8), end = stream_u32(2, 12);
    for (; index < end; ++index) {
      if (stream_u16(2, at + 2) == kind) out.emplace_back(index, at + 4);
      at += 2 + stream_u16(2, at);
    }
    return out;
  }

  // The blocks of a stream and its size, as the directory gives them.
  const std::vector<uint32_t>& stream_blocks(uint32_t stream) const { return blocks_.at(stream); }
  uint32_t stream_size(uint32_t stream) const { return directory_u32(4 + 4 * stream); }

 private:
  uint32_t u32_at(size_t at) const { return b_[at] | b_[at + 1] << 8 | b_[at + 2] << 16 | uint32_t{b_[at + 3]} << 24; }
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  size_t directory_offset(uint32_t at) const {
    return size_t{directory_.at(at / block_size_)} * block_size_ + at % block_size_;
  }
  uint32_t directory_u32(uint32_t at) const { return u32_at(directory_offset(at)); }
  size_t stream_offset(uint32_t stream, uint32_t at) const {
    return size_t{blocks_.at(stream).at(at / block_size_)} * block_size_ + at % block_size_;
  }

  std::vector<uint8_t>& b_;
  uint32_t block_size_ = 4096;
  std::vector<uint32_t> directory_;
  std::vector<std::vector<uint32_t>> blocks_;
  std::vector<uint32_t> block_entries_;  // directory offset of each stream's first block entry
};

}  // namespace zelk::test
