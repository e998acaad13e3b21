// The section contributions substream of the DBI stream: which module's code and data lie
// where in each section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/base/id_layout.h"
#include "model/base/model_types.h"

namespace zelk::pdb {

class DbiReader;
class SectionTable;

class SectionContribs {
 public:
  SectionContribs(const DbiReader& dbi, const SectionTable& sections, const IdLayout& ids)
      : dbi_(dbi), sections_(sections), ids_(ids) {}

  const std::vector<SectionContribInfo>& list();
  // The compiland whose contribution holds section:offset; 0 when none does.
  uint32_t compiland_at(uint16_t section, uint32_t offset);

 private:
  const DbiReader& dbi_;
  const SectionTable& sections_;
  const IdLayout& ids_;
  bool built_ = false;
  std::vector<SectionContribInfo> list_;
  std::vector<size_t> order_;  // by (section, offset)
};

}  // namespace zelk::pdb
