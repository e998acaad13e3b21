#include "model/mapped_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <llvm/DebugInfo/MSF/MSFCommon.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/Support/MemoryBuffer.h>

namespace zelk::pdb {

void MappedPages::watch(const llvm::MemoryBuffer& buffer) {
  start_ = nullptr;
  if (buffer.getBufferKind() != llvm::MemoryBuffer::MemoryBuffer_MMap) return;
  long page = sysconf(_SC_PAGESIZE);
  auto start = reinterpret_cast<const uint8_t*>(buffer.getBufferStart());
  if (page <= 0 || reinterpret_cast<uintptr_t>(start) % static_cast<uint64_t>(page) != 0) return;
  start_ = start;
  size_ = buffer.getBufferSize();
  page_ = static_cast<uint64_t>(page);
}

void MappedPages::release_stream(const llvm::pdb::PDBFile& file, uint32_t stream) const {
  if (!start_ || stream >= file.getNumStreams()) return;
  uint64_t block = file.getBlockSize();
  // a page holding blocks of other streams stays
  if (block == 0 || block % page_ != 0) return;
  const llvm::msf::MSFStreamLayout layout = file.getStreamLayout(stream);
  uint64_t run_begin = 0, run_end = 0;
  auto release = [&] {
    if (run_end > run_begin)
      madvise(const_cast<uint8_t*>(start_) + run_begin, run_end - run_begin, MADV_DONTNEED);
  };
  for (uint32_t b : layout.Blocks) {
    uint64_t begin = uint64_t{b} * block;
    if (begin + block > size_) continue;
    if (begin != run_end) {
      release();
      run_begin = begin;
    }
    run_end = begin + block;
  }
  release();
}

}  // namespace zelk::pdb
