#include "model/dbi/section_table.h"

#include <algorithm>

#include <llvm/DebugInfo/PDB/Native/DbiStream.h>
#include <llvm/Object/COFF.h>

#include "model/base/damage.h"
#include "model/dbi/dbi_reader.h"

namespace zelk::pdb {

void SectionTable::read() {
  if (!dbi_.stream() || !dbi_.sections_readable()) return;
  for (const auto& h : dbi_.stream()->getSectionHeaders())
    rvas_.emplace_back(static_cast<uint32_t>(h.VirtualAddress), static_cast<uint32_t>(h.VirtualSize));
}

bool SectionTable::section_offset_of(uint32_t rva, uint16_t& section, uint32_t& offset) const {
  const auto& s = rvas_;
  for (uint32_t i = 0; i < s.size(); ++i) {
    if (rva >= s[i].first && rva - s[i].first < std::max(s[i].second, 1u)) {
      section = static_cast<uint16_t>(i + 1);
      offset = rva - s[i].first;
      return true;
    }
  }
  return false;
}

namespace {

// Where a linker's layout of (address, size) sections breaks: a section that starts before
// the one ahead of it ends, or at an address no section alignment allows (at least 0x200);
// 0 when there is none, else the section number.
size_t layout_break(const std::vector<std::pair<uint32_t, uint32_t>>& sections) {
  constexpr uint32_t kLeastAlignment = 0x200;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].first == 0 || sections[i].first % kLeastAlignment != 0) return i + 1;
    if (i > 0 && sections[i].first < uint64_t{sections[i - 1].first} + sections[i - 1].second) return i + 1;
  }
  return 0;
}

}  // namespace

void SectionTable::check(const std::vector<SegmentInfo>& executable, const std::string& executable_path,
                         const std::string& pdb_path) {
  if (executable.empty() || !dbi_.sections_readable()) return;
  const size_t n = std::max(rvas_.size(), executable.size());
  size_t differing = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool both = i < rvas_.size() && i < executable.size();
    if (!both || rvas_[i].first != executable[i].rva || rvas_[i].second != executable[i].length)
      ++differing;
  }
  if (differing == 0) return;
  // The linker writes the PDB's table as a copy of the executable's, and the sizes once more
  // in the section map: a copy that is no layout, or that the map contradicts, is damaged.
  // Otherwise it is the executable's table that changed since the link.
  bool map_covers = false, map_agrees = false;
  if (dbi_.stream() && !rvas_.empty()) {
    const auto map = dbi_.stream()->getSectionMap();
    map_covers = map_agrees = map.size() >= rvas_.size();
    for (size_t i = 0; map_covers && i < rvas_.size(); ++i)
      if (map[i].SecByteLength != rvas_[i].second) map_agrees = false;
  }
  const bool copy_damaged = layout_break(rvas_) != 0 || (map_covers && !map_agrees);
  std::vector<std::pair<uint32_t, uint32_t>> own;
  for (const SegmentInfo& s : executable) own.emplace_back(s.rva, s.length);
  const size_t own_break = layout_break(own);
  const std::string counted = std::to_string(differing) + " of " + std::to_string(n);

  // The executable's is the one the image is loaded by: it places everything.
  executable_sections_ = executable;
  rvas_ = std::move(own);
  segments_built_ = false;
  segments_.clear();
  if (copy_damaged) {
    damage_.leave_out("the PDB's section table (" + counted +
              " disagree with the executable's, whose table places the symbols and lines)");
    return;
  }
  difference_ = std::string(kSectionTableDiffers) + " from the copy in its PDB: " + executable_path + " (" +
                       counted + " sections disagree with " + pdb_path +
                       (map_agrees ? ", whose section map agrees with its copy)" : ")");
  if (own_break)
    difference_ += "; the executable is damaged: section " + std::to_string(own_break) +
                   " starts where no linker puts a section";
  difference_ += ". The executable's table places the symbols and lines.";
}

const std::vector<SegmentInfo>& SectionTable::segments() {
  if (segments_built_) return segments_;
  segments_built_ = true;
  if (!executable_sections_.empty()) {
    segments_ = executable_sections_;
    return segments_;
  }
  if (!dbi_.stream() || !dbi_.sections_readable()) return segments_;
  uint16_t n = 0;
  for (const auto& h : dbi_.stream()->getSectionHeaders()) {
    SegmentInfo s;
    s.section = ++n;
    s.rva = h.VirtualAddress;
    s.length = h.VirtualSize;
    s.characteristics = h.Characteristics;
    segments_.push_back(s);
  }
  return segments_;
}

}  // namespace zelk::pdb
