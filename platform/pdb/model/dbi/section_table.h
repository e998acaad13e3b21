// The section table that places every symbol and line: the DBI's copy of the executable's
// section headers, or the executable's own where the two disagree (see check).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/base/model_types.h"

namespace zelk::pdb {

class Damage;
class DbiReader;

class SectionTable {
 public:
  SectionTable(const DbiReader& dbi, Damage& damage) : dbi_(dbi), damage_(damage) {}

  // The section headers of the DBI stream, when its debug header names a readable stream.
  void read();

  std::optional<uint32_t> rva_of(uint16_t section, uint32_t offset) const {
    if (section == 0 || section > rvas_.size()) return std::nullopt;
    return rvas_[section - 1].first + offset;
  }
  bool section_offset_of(uint32_t rva, uint16_t& section, uint32_t& offset) const;
  // (virtual address, size) by section number from 1.
  const std::vector<std::pair<uint32_t, uint32_t>>& rvas() const { return rvas_; }
  // Whether a symbol's section number is past the table: section 0 is none, and the number
  // after the last one is the section map's entry for absolute symbols (a linker's
  // __guard_flags), where code never lies. Without a table every symbol lacks an address,
  // which is said apart.
  bool past_table(uint16_t section, bool code) const {
    const size_t last = rvas_.size() + (code ? 0 : 1);
    return !rvas_.empty() && section > last;
  }

  // Checks the PDB's copy of the table against the executable's own: where the two disagree,
  // the executable's places everything. The PDB's copy is damage when it is no linker's layout
  // or the section map gives other sizes; otherwise the executable's table changed, which is
  // said apart (difference()). pdb_path names the PDB in what is said.
  void check(const std::vector<SegmentInfo>& executable, const std::string& executable_path,
             const std::string& pdb_path);
  // What check said of an executable whose table differs from the PDB's sound copy.
  const std::string& difference() const { return difference_; }
  const std::vector<SegmentInfo>& segments();

 private:
  const DbiReader& dbi_;
  Damage& damage_;
  std::vector<std::pair<uint32_t, uint32_t>> rvas_;
  // The executable's section table, when the PDB's copy disagreed with it.
  std::vector<SegmentInfo> executable_sections_;
  std::string difference_;
  bool segments_built_ = false;
  std::vector<SegmentInfo> segments_;
};

}  // namespace zelk::pdb
