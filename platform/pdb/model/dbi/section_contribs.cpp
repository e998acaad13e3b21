/*
 * Turns the section contributions of the DBI stream into the model's records and finds the
 * compiland that covers an address. The first call of either method fills the list through a
 * visitor and sorts an index over it; later calls reuse both. The list keeps the order of the
 * stream, and the lookup searches the index.
 */
#include "model/dbi/section_contribs.h"

#include <algorithm>
#include <utility>

#include <llvm/DebugInfo/PDB/Native/DbiStream.h>
#include <llvm/DebugInfo/PDB/Native/ISectionContribVisitor.h>
#include <llvm/DebugInfo/PDB/Native/RawTypes.h>

#include "model/dbi/dbi_reader.h"
#include "model/dbi/section_table.h"

namespace zelk::pdb {

namespace {

class ContribCollector : public llvm::pdb::ISectionContribVisitor {
 public:
  ContribCollector(const std::vector<ModuleInfo>& modules, const SectionTable& sections, const IdLayout& ids,
                   std::vector<SectionContribInfo>& out)
      : modules_(modules), sections_(sections), ids_(ids), out_(out) {}
  void visit(const llvm::pdb::SectionContrib& c) override { add(c); }
  void visit(const llvm::pdb::SectionContrib2& c) override { add(c.Base); }

 private:
  void add(const llvm::pdb::SectionContrib& c) {
    SectionContribInfo i;
    uint16_t imod = c.Imod;
    // A module number past the module records gives compiland 0, the same value compiland_at
    // returns when nothing covers the address.
    i.compiland = imod < modules_.size() ? ids_.compiland_base + imod : 0;
    i.section = c.ISect;
    i.offset = static_cast<uint32_t>(static_cast<int32_t>(c.Off));
    i.size = static_cast<uint32_t>(static_cast<int32_t>(c.Size));
    i.characteristics = c.Characteristics;
    i.data_crc = c.DataCrc;
    i.reloc_crc = c.RelocCrc;
    i.rva = sections_.rva_of(i.section, i.offset);
    out_.push_back(i);
  }
  const std::vector<ModuleInfo>& modules_;
  const SectionTable& sections_;
  const IdLayout& ids_;
  std::vector<SectionContribInfo>& out_;
};

}  // namespace

const std::vector<SectionContribInfo>& SectionContribs::list() {
  if (built_) return list_;
  // Set before the stream is looked for, so a PDB without a DBI stream is settled as an empty list
  // on the first call.
  built_ = true;
  if (!dbi_.stream()) return list_;
  ContribCollector collector(dbi_.modules(), sections_, ids_, list_);
  dbi_.stream()->visitSectionContributions(collector);
  list_.shrink_to_fit();  // kept to the end, as filled it holds up to twice its room
  order_.resize(list_.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  // Only the indexes are sorted, so list_ must not be reordered afterwards. Contributions with the
  // same section and offset stay in stream order.
  std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
    return std::pair(list_[a].section, list_[a].offset) <
           std::pair(list_[b].section, list_[b].offset);
  });
  return list_;
}

uint32_t SectionContribs::compiland_at(uint16_t section, uint32_t offset) {
  list();
  auto key = [&](size_t i) {
    const SectionContribInfo& c = list_[i];
    return std::pair<uint32_t, uint32_t>(c.section, c.offset);
  };
  // Finds the first contribution that starts after the address; the one before it is the last that
  // starts at or before it, and the only candidate tested.
  auto it = std::upper_bound(order_.begin(), order_.end(),
                             std::pair<uint32_t, uint32_t>(section, offset),
                             [&](const std::pair<uint32_t, uint32_t>& k, size_t i) { return k < key(i); });
  if (it == order_.begin()) return 0;
  const SectionContribInfo& c = list_[*(it - 1)];
  // The section is compared first, so the unsigned subtraction runs only where c.offset <= offset.
  // For a start of 0x1000 and a size of 0x20, offset 0x101F gives 0x1F and matches, while 0x1020
  // gives 0x20 and does not; a size of 0 matches nothing.
  if (c.section != section || offset - c.offset >= c.size) return 0;
  return c.compiland;
}

}  // namespace zelk::pdb
