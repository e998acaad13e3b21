// Letting go the mapped pages behind a walk through a stream: the pages it went past leave the
// process, the last blocks stay, and a walk that comes back reads the same bytes again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <llvm/DebugInfo/MSF/MSFCommon.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/Support/Allocator.h>
#include <llvm/Support/BinaryByteStream.h>
#include <llvm/Support/MemoryBuffer.h>

#include "model/msf/mapped_pages.h"
#include "pdb_builder.h"

namespace zelk::test {
namespace {

using pdb::MappedPages;
using pdb::PagesBehind;

// Whether the page holding the address is mapped in this process (the present bit of
// /proc/self/pagemap); reading the map touches nothing.
bool resident(const uint8_t* p) {
  static const int map = open("/proc/self/pagemap", O_RDONLY);
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t entry = 0;
  if (pread(map, &entry, sizeof entry, static_cast<off_t>(reinterpret_cast<uintptr_t>(p) / page * sizeof entry)) !=
      sizeof entry)
    return true;
  return (entry >> 63) != 0;
}

struct MappedPdb {
  std::unique_ptr<llvm::BumpPtrAllocator> allocator = std::make_unique<llvm::BumpPtrAllocator>();
  const llvm::MemoryBuffer* buffer = nullptr;
  std::unique_ptr<llvm::pdb::PDBFile> file;
};

// A PDB with one module of a thousand kilobytes of labels, mapped from its file.
bool map_pdb(const std::string& path, MappedPdb& out, std::string& error) {
  PdbBuilder b;
  b.add_section(".text", 0x1000, 0x100000, 0x60000020);
  auto& m = b.add_module("labels.obj");
  for (uint32_t i = 0; i < 20000; ++i)
    b.add_symbol(m, 0x1105 /* S_LABEL32 */,
                 Rec().u32(i * 16).u16(1).u8(0).str("a_label_named_long_enough_to_fill_pages_" + std::to_string(i)));
  if (!b.write(path, error)) return false;
  auto buffer = llvm::MemoryBuffer::getFile(path, /*IsText=*/false, /*RequiresNullTerminator=*/false);
  if (!buffer) {
    error = buffer.getError().message();
    return false;
  }
  out.buffer = buffer->get();
  auto stream = std::make_unique<llvm::MemoryBufferByteStream>(std::move(*buffer), llvm::support::little);
  out.file = std::make_unique<llvm::pdb::PDBFile>(path, std::move(stream), *out.allocator);
  if (auto err = out.file->parseFileHeaders()) return error = llvm::toString(std::move(err)), false;
  if (auto err = out.file->parseStreamData()) return error = llvm::toString(std::move(err)), false;
  return true;
}

TEST(PagesBehind, LetsGoWhatTheWalkPassedAndReadsItAgainWhenItComesBack) {
  TempFile path("pages_behind.pdb");
  MappedPdb pdb;
  std::string error;
  ASSERT_TRUE(map_pdb(path.path, pdb, error)) << error;
  ASSERT_EQ(pdb.buffer->getBufferKind(), llvm::MemoryBuffer::MemoryBuffer_MMap);
  const llvm::pdb::PDBFile& file = *pdb.file;
  uint32_t stream = 0;
  for (uint32_t s = 1; s < file.getNumStreams(); ++s)
    if (file.getStreamByteSize(s) > file.getStreamByteSize(stream)) stream = s;
  const uint32_t block_size = file.getBlockSize();
  ASSERT_EQ(block_size % sysconf(_SC_PAGESIZE), 0);
  const llvm::msf::MSFStreamLayout layout = file.getStreamLayout(stream);
  const size_t blocks = layout.Blocks.size();
  ASSERT_GT(blocks, PagesBehind::kept_blocks + PagesBehind::batch_blocks + 16);
  auto block = [&](size_t i) { return file.getBlockData(layout.Blocks[i], block_size)->data(); };
  // every page touched, as a load of the stream leaves them
  std::vector<uint8_t> before;
  for (size_t i = 0; i < blocks; ++i) before.insert(before.end(), block(i), block(i) + block_size);

  MappedPages pages;
  pages.watch(*pdb.buffer);
  PagesBehind walk(pages, file, stream);
  const size_t last = blocks - 1;
  auto walk_to_last = [&] {
    for (uint64_t offset = 0; offset <= uint64_t{last} * block_size; offset += 48) walk.reached(offset);
  };
  auto check = [&](const char* when) {
    for (size_t i = 0; i < blocks; ++i) {
      if (i + PagesBehind::kept_blocks + PagesBehind::batch_blocks < last) {
        EXPECT_FALSE(resident(block(i))) << when << ": block " << i << " of " << blocks << " stays";
      } else if (i + PagesBehind::kept_blocks >= last) {
        EXPECT_TRUE(resident(block(i))) << when << ": block " << i << " of " << blocks << " went";
      }
    }
  };
  walk_to_last();
  check("first walk");

  // back to the start: the pages come back, with the bytes they had
  for (size_t i = 0; i < blocks; ++i)
    EXPECT_EQ(std::memcmp(block(i), before.data() + i * block_size, block_size), 0) << "block " << i;
  EXPECT_TRUE(resident(block(0)));
  walk_to_last();
  check("walk started over");
}

TEST(PagesBehind, LetsNothingGoOfAPdbHeldInMemory) {
  TempFile path("pages_behind_copy.pdb");
  MappedPdb mapped;
  std::string error;
  ASSERT_TRUE(map_pdb(path.path, mapped, error)) << error;
  const std::string bytes(mapped.buffer->getBuffer());
  // the same PDB read from a copy in memory, which letting go would lose
  MappedPdb held;
  auto copy = llvm::MemoryBuffer::getMemBufferCopy(bytes);
  held.buffer = copy.get();
  held.file = std::make_unique<llvm::pdb::PDBFile>(
      path.path, std::make_unique<llvm::MemoryBufferByteStream>(std::move(copy), llvm::support::little), *held.allocator);
  ASSERT_FALSE(static_cast<bool>(held.file->parseFileHeaders()));
  ASSERT_FALSE(static_cast<bool>(held.file->parseStreamData()));
  MappedPages pages;
  pages.watch(*held.buffer);
  for (uint32_t s = 0; s < held.file->getNumStreams(); ++s) {
    PagesBehind walk(pages, *held.file, s);
    for (uint64_t offset = 0; offset <= held.file->getStreamByteSize(s); offset += 1024) walk.reached(offset);
    pages.release_stream(*held.file, s);
  }
  EXPECT_TRUE(held.buffer->getBuffer() == bytes);
}

}  // namespace
}  // namespace zelk::test
