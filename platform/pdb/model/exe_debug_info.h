// What an executable records about its PDB: the CodeView record of its debug directory
// (RSDS: GUID, age and path; the older NB10: signature, age and path). Read with a bounded
// PE reader of the model's own; nothing in the file is trusted before it is checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/pdb_model.h"
#include "model/base/symbol.h"

namespace zelk::pdb {

enum class ExeError { none, not_found, io, not_pe, no_debug_info };

struct ExeDebugInfo {
  bool has_guid = false;  // RSDS; otherwise NB10 with a signature
  Guid guid;
  uint32_t signature = 0;
  uint32_t age = 0;
  std::string pdb_path;  // as recorded (often a Windows path)
  uint16_t machine = 0;
  uint64_t image_base = 0;
  uint32_t size_of_image = 0;
  std::vector<SegmentInfo> sections;  // the section table, in order (section numbers from 1)
  std::string path;                   // the executable's file, as it was named
};

ExeError read_exe_debug_info(const std::string& path, ExeDebugInfo& out);

// The executable beside a PDB (its stem with .exe or .dll) that records the PDB's identity;
// false when there is none.
bool executable_beside(const std::string& pdb_path, const Identity& identity, ExeDebugInfo& out);

// The places to look for the PDB of an executable, in order: beside the executable, the
// recorded path, then each directory of the search path (';'-separated).
std::vector<std::string> pdb_candidates(const std::string& exe_path, const ExeDebugInfo& info,
                                        const std::string& search_path);

}  // namespace zelk::pdb
