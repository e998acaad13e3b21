// The symbol record stream: publics, global and file-static data, global constants and
// typedefs. The globals and publics hash tables only index this stream; reading it in order
// gives the same records, once each, in a fixed order.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <llvm/DebugInfo/CodeView/CVRecord.h>

#include "model/base/id_layout.h"
#include "model/base/name_index.h"
#include "model/base/symbol.h"
#include "model/msf/mapped_pages.h"

namespace llvm::pdb {
class SymbolStream;
}

namespace zelk::pdb {

class Damage;
class DbiReader;
class MsfFile;
class SectionContribs;
class SectionTable;
class SymbolRecords;
class TypeStreams;
struct SymbolLists;

class GlobalSymbols {
 public:
  GlobalSymbols(const MsfFile& msf, const DbiReader& dbi, const SectionTable& sections, SectionContribs& contribs,
                const TypeStreams& types, const SymbolRecords& records, const IdLayout& ids, Damage& damage);
  ~GlobalSymbols();

  // The size of the stream, which the ids of its records are numbered in.
  uint32_t stream_size() const;
  // The record of the id; false when the id names none the model presents.
  bool find(uint32_t id, uint32_t& index);
  // Decodes the record; one that cannot be is counted as damage.
  bool decode(uint32_t index, Symbol& s);
  // The address of a static member, from the global data of its full name.
  void place_static_member(std::string_view full_name, Symbol& s);
  // Adds the stream's typedefs, publics and data (what the modules list not again) to lists.
  void list(SymbolLists& lists);

 private:
  struct Record {
    uint32_t offset = 0;
    uint16_t kind = 0;
  };
  void load();
  bool read(uint32_t index, Symbol& s);
  uint8_t tag(const Record& r) const;
  llvm::codeview::CVSymbol sym(uint32_t index) const;
  uint32_t record_id(uint32_t index) const { return ids_.symrec_base + records_[index].offset / 4; }

  const MsfFile& msf_;
  const DbiReader& dbi_;
  const SectionTable& sections_;
  SectionContribs& contribs_;
  const TypeStreams& types_;
  const SymbolRecords& decoders_;
  const IdLayout& ids_;
  Damage& damage_;
  bool loaded_ = false;
  std::unique_ptr<llvm::pdb::SymbolStream> stream_;  // see load
  const llvm::codeview::CVSymbolArray* array_ = nullptr;
  std::vector<Record> records_;  // their bytes are read again by sym
  // The table, the static symbols and the typedefs walk the records in stream order.
  mutable PagesBehind walk_;
  NameIndex data_by_name_;  // name -> record index
};

}  // namespace zelk::pdb
