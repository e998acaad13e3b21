// The records of one type stream (TPI or IPI), read once into an array indexed by type index.
// Every access is checked: an index outside the stream gives no record.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <llvm/DebugInfo/CodeView/CVRecord.h>
#include <llvm/DebugInfo/CodeView/TypeRecord.h>

namespace llvm::msf {
class MappedBlockStream;
}
namespace llvm::pdb {
class PDBFile;
}

namespace zelk::pdb {

constexpr uint32_t first_type_index = 0x1000;

class TypeTable {
 public:
  TypeTable();
  ~TypeTable();
  TypeTable(TypeTable&&) noexcept;
  TypeTable& operator=(TypeTable&&) noexcept;

  // Reads every record of the TPI or IPI stream; a damaged tail ends the table where it
  // starts (the records before it stay usable). False when the stream's header cannot be used
  // at all. The stream is read directly rather than through llvm::pdb::TpiStream, whose
  // per-type cache and hash arrays would cost tens of megabytes on a large PDB.
  bool load(llvm::pdb::PDBFile& file, uint32_t stream_index);
  // False when load ended the table before the end its header declares.
  bool complete() const { return complete_; }
  // How many records the header's index range declares; fewer than the stream holds when the
  // header is damaged, and the table holds them all.
  uint64_t declared() const { return declared_; }

  uint32_t end() const { return first_type_index + static_cast<uint32_t>(records_.size()); }
  bool contains(uint32_t index) const { return index >= first_type_index && index < end(); }
  size_t size() const { return records_.size(); }

  // The record, or null when the index is not in the stream.
  const llvm::codeview::CVType* get(uint32_t index) const {
    return contains(index) ? &records_[index - first_type_index] : nullptr;
  }
  // The record kind (0 when there is no record).
  uint16_t kind(uint32_t index) const {
    const auto* r = get(index);
    return r ? static_cast<uint16_t>(r->kind()) : 0;
  }
  // The bytes after the record prefix.
  std::span<const uint8_t> content(uint32_t index) const {
    const auto* r = get(index);
    if (!r) return {};
    auto data = r->data();
    return data.size() < 4 ? std::span<const uint8_t>() : std::span(data.data() + 4, data.size() - 4);
  }

 private:
  std::unique_ptr<llvm::msf::MappedBlockStream> stream_;
  std::vector<llvm::codeview::CVType> records_;
  bool complete_ = true;
  uint64_t declared_ = 0;
};

}  // namespace zelk::pdb
