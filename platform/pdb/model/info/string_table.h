// The string table ("/names") the modules' checksums, the frame programs and the injected
// sources name their strings in; found by its signature where the info stream lost it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace llvm::msf {
class MappedBlockStream;
}
namespace llvm::pdb {
class PDBStringTable;
}

namespace zelk::pdb {

class Damage;
class MsfFile;

class StringTable {
 public:
  StringTable(const MsfFile& msf, Damage& damage);
  ~StringTable();

  // Whether the PDB has modules, whose file names the table holds: only then is a missing
  // table damage.
  void expect_names(bool expected) { names_expected_ = expected; }
  // The table, read when first asked for; null when there is none or it is damaged.
  llvm::pdb::PDBStringTable* table();
  // The string at the offset of the table; none where the offset is outside it. A string the
  // table's end cuts off before its NUL is read to that end (and that is said).
  std::optional<std::string> string(uint32_t offset);
  std::string string_at(uint32_t offset) { return string(offset).value_or(std::string()); }

 private:
  llvm::pdb::PDBStringTable* unnamed_table();

  const MsfFile& msf_;
  Damage& damage_;
  bool names_expected_ = false;
  bool tried_ = false;
  llvm::pdb::PDBStringTable* table_ = nullptr;
  std::unique_ptr<llvm::msf::MappedBlockStream> found_stream_;
  std::unique_ptr<llvm::pdb::PDBStringTable> found_;
};

}  // namespace zelk::pdb
