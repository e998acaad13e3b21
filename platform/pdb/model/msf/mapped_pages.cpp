/*
 * Gives the memory of a mapped PDB file back to the system stream by stream, once its reader is
 * done with it. watch decides whether the buffer qualifies, and release_blocks does nothing until
 * it has accepted one. The mapping itself stays, so released pages are read from the file again
 * when next touched.
 */
#include "model/msf/mapped_pages.h"

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

#include <llvm/DebugInfo/MSF/MSFCommon.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/Support/MemoryBuffer.h>

namespace zelk::pdb {

void MappedPages::watch(const llvm::MemoryBuffer& buffer) {
  start_ = nullptr;
  // MADV_DONTNEED on heap memory would lose its contents, while a file mapping can be read again.
  if (buffer.getBufferKind() != llvm::MemoryBuffer::MemoryBuffer_MMap) return;
  long page = sysconf(_SC_PAGESIZE);
  auto start = reinterpret_cast<const uint8_t*>(buffer.getBufferStart());
  if (page <= 0 || reinterpret_cast<uintptr_t>(start) % static_cast<uint64_t>(page) != 0) return;
  start_ = start;
  size_ = buffer.getBufferSize();
  page_ = static_cast<uint64_t>(page);
}

void MappedPages::release_stream(const llvm::pdb::PDBFile& file, uint32_t stream) const {
  release_blocks(file, stream, 0, SIZE_MAX);
}

// first and last are positions in the stream's block list, not block numbers in the file; last is
// excluded and cut to the list's length, so SIZE_MAX means up to the end.
void MappedPages::release_blocks(const llvm::pdb::PDBFile& file, uint32_t stream, size_t first, size_t last) const {
  if (!start_ || stream >= file.getNumStreams()) return;
  uint64_t block = file.getBlockSize();
  // a page holding blocks of other streams stays
  if (block == 0 || block % page_ != 0) return;
  const llvm::msf::MSFStreamLayout layout = file.getStreamLayout(stream);
  last = std::min(last, layout.Blocks.size());
  uint64_t run_begin = 0, run_end = 0;
  auto release = [&] {
    if (run_end > run_begin)
      madvise(const_cast<uint8_t*>(start_) + run_begin, run_end - run_begin, MADV_DONTNEED);
  };
  for (size_t i = first; i < last; ++i) {
    uint64_t begin = uint64_t{layout.Blocks[i]} * block;
    if (begin + block > size_) continue;
    // Neighbouring blocks share one madvise call: blocks 7, 8, 9 and 20 make two runs, 7 to 9 and
    // 20 alone.
    if (begin != run_end) {
      release();
      run_begin = begin;
    }
    run_end = begin + block;
  }
  // The loop releases a run only when a later block breaks it, so the last one is still pending
  // here.
  release();
}

PagesBehind::PagesBehind(const MappedPages& pages, const llvm::pdb::PDBFile& file, uint32_t stream)
    : pages_(&pages), file_(&file), stream_(stream) {
  const uint32_t size = file.getBlockSize();
  if (size == 0 || (size & (size - 1)) != 0) {
    // With null pages, move still tracks its position but releases nothing.
    pages_ = nullptr;
    return;
  }
  shift_ = 0;
  while ((uint32_t{1} << shift_) < size) ++shift_;
}

void PagesBehind::move(uint64_t block) {
  // back where the pages were let go: they are read again from here on
  if (block < low_) {
    low_ = block;
    return;
  }
  const uint64_t last = block - kept_blocks;
  if (pages_) pages_->release_blocks(*file_, stream_, static_cast<size_t>(low_), static_cast<size_t>(last));
  low_ = last;
}

}  // namespace zelk::pdb
