/*
 * Opens an MSF container in two stages: the raw bytes are checked for the signature and the block
 * count, then LLVM's PDBFile parses the headers and the stream directory. A failed open can leave
 * file_ null or half parsed, so file() may be used only after open() has answered true.
 */
#include "model/msf/msf_file.h"

#include <cstring>

#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/Support/Allocator.h>
#include <llvm/Support/BinaryByteStream.h>
#include <llvm/Support/MemoryBuffer.h>

#include "model/msf/stream_checks.h"

namespace zelk::pdb {

namespace {
// Split so that the hex escape stops at 1a instead of taking in the D; 31 bytes are compared,
// without the literal's own terminator.
constexpr char msf_magic[] = "Microsoft C/C++ MSF 7.00\r\n\x1a" "DS\0\0";
}

MsfFile::MsfFile() = default;
MsfFile::~MsfFile() = default;

bool MsfFile::open(std::unique_ptr<llvm::MemoryBuffer> buffer, const std::string& path, bool& not_msf,
                   std::string& why) {
  not_msf = false;
  if (buffer->getBufferSize() < sizeof(msf_magic) - 1 ||
      std::memcmp(buffer->getBufferStart(), msf_magic, sizeof(msf_magic) - 1) != 0) {
    not_msf = true;
    why = "not an MSF 7.00 file";
    return false;
  }
  std::string fault = superblock_fault(reinterpret_cast<const uint8_t*>(buffer->getBufferStart()), buffer->getBufferSize());
  if (!fault.empty()) {
    why = std::move(fault);
    return false;
  }
  // Must come before the buffer is moved into the stream below, which owns it from then on.
  pages_.watch(*buffer);
  allocator_ = std::make_unique<llvm::BumpPtrAllocator>();
  auto stream = std::make_unique<llvm::MemoryBufferByteStream>(std::move(buffer), llvm::support::little);
  file_ = std::make_unique<llvm::pdb::PDBFile>(path, std::move(stream), *allocator_);
  auto fail = [&](llvm::Error err) {
    why = llvm::toString(std::move(err));
    return false;
  };
  if (auto err = file_->parseFileHeaders()) return fail(std::move(err));
  if (auto err = file_->parseStreamData()) return fail(std::move(err));
  return true;
}

}  // namespace zelk::pdb
