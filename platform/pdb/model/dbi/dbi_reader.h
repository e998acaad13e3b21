// The DBI stream: its header, the module records and the debug header's optional streams,
// each checked before LLVM's reader lays anything over it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <llvm/DebugInfo/PDB/Native/DbiModuleDescriptor.h>

#include "model/base/model_types.h"
#include "model/dbi/debug_header_checks.h"

namespace llvm::pdb {
class DbiStream;
}

namespace zelk::pdb {

class Damage;
class MsfFile;

// One module record of the DBI stream.
struct ModuleInfo {
  std::string name;
  std::string obj_name;
  uint16_t stream = 0xFFFF;  // 0xFFFF: none, or one the directory cannot give
  uint32_t stream_size = 0;
  uint32_t source_file_ni = 0;
  llvm::pdb::DbiModuleDescriptor descriptor;
};

class DbiReader {
 public:
  DbiReader(const MsfFile& msf, Damage& damage);
  ~DbiReader();

  // Reads the stream when the directory has one, its age and machine into identity. False
  // with why when the stream is there and cannot be read.
  bool read(Identity& identity, std::string& why);

  // Null when the PDB has no DBI stream.
  llvm::pdb::DbiStream* stream() const { return dbi_; }
  const std::vector<ModuleInfo>& modules() const { return modules_; }
  // Whether the streams of the debug header may be read.
  bool sections_readable() const { return sections_readable_; }
  bool new_frames_readable() const { return new_frames_readable_; }
  bool old_frames_readable() const { return old_frames_readable_; }

 private:
  llvm::pdb::DbiStream* load();
  void read_modules();
  void check_debug_streams();

  const MsfFile& msf_;
  Damage& damage_;
  llvm::pdb::DbiStream* dbi_ = nullptr;
  std::unique_ptr<llvm::pdb::DbiStream> own_dbi_;  // see load
  std::vector<UnreadableDbiStream> dropped_;
  std::vector<ModuleInfo> modules_;
  bool sections_readable_ = false;
  bool new_frames_readable_ = false;
  bool old_frames_readable_ = false;
};

}  // namespace zelk::pdb
