// The MSF container: the superblock, the stream directory and the streams laid over the mapped
// file. Every stream reader reads its stream through this one file.
#pragma once

#include <memory>
#include <string>

#include <llvm/Support/Allocator.h>

#include "model/msf/mapped_pages.h"

namespace llvm {
class MemoryBuffer;
}

namespace llvm::pdb {
class PDBFile;
}

namespace zelk::pdb {

class MsfFile {
 public:
  MsfFile();
  ~MsfFile();
  MsfFile(const MsfFile&) = delete;
  MsfFile& operator=(const MsfFile&) = delete;

  // Checks the superblock against the file and reads the stream directory. False with why;
  // not_msf when the file is no MSF 7.00 file at all.
  bool open(std::unique_ptr<llvm::MemoryBuffer> buffer, const std::string& path, bool& not_msf, std::string& why);

  llvm::pdb::PDBFile& file() const { return *file_; }
  const MappedPages& pages() const { return pages_; }

 private:
  std::unique_ptr<llvm::BumpPtrAllocator> allocator_;
  std::unique_ptr<llvm::pdb::PDBFile> file_;
  MappedPages pages_;
};

}  // namespace zelk::pdb
