#include "model/msf/stream_checks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <llvm/DebugInfo/MSF/MappedBlockStream.h>
#include <llvm/DebugInfo/PDB/Native/InfoStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/Support/BinaryStreamReader.h>

namespace zelk::pdb {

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



}  // namespace zelk::pdb
