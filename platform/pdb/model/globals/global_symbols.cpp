/*
 * Reads the PDB's symbol record stream and turns its publics, data, constants and typedefs into
 * symbols. A first load walks the stream once, keeps just the offset and kind of each record, and
 * indexes the data records by name. Later calls go back to the stream for the record they need,
 * with the shared decoders doing the data, constants and typedefs. Ids come from stream offsets,
 * so an id can be traced back to its record by binary search. Whatever is damaged or cannot be
 * placed is passed to the damage report, and the rest stays usable.
 */
#include "model/globals/global_symbols.h"

#include <algorithm>
#include <cstdlib>

#include <llvm/DebugInfo/CodeView/SymbolRecord.h>
#include <llvm/DebugInfo/MSF/MappedBlockStream.h>
#include <llvm/DebugInfo/PDB/Native/DbiStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>
#include <llvm/DebugInfo/PDB/Native/SymbolStream.h>
#include <llvm/Demangle/Demangle.h>
#include <llvm/Support/BinaryStreamReader.h>

#include "model/base/damage.h"
#include "model/base/read_sym.h"
#include "model/dbi/dbi_reader.h"
#include "model/dbi/section_contribs.h"
#include "model/dbi/section_table.h"
#include "model/msf/msf_file.h"
#include "model/msf/stream_checks.h"
#include "model/msf/stream_walk.h"
#include "model/symbols/symbol_lists.h"
#include "model/symbols/symbol_records.h"
#include "model/types/record_kinds.h"
#include "model/types/type_streams.h"

namespace zelk::pdb {

namespace cv = llvm::codeview;
using SK = cv::SymbolKind;

namespace {

std::string demangled(std::string_view name) {
  // Only names starting with '?' carry Microsoft decoration; for others the empty result leaves
  // the undecorated name unset.
  if (name.empty() || name[0] != '?') return {};
  std::string copy(name);
  int status = 0;
  char* text = llvm::microsoftDemangle(copy.c_str(), nullptr, nullptr, nullptr, &status);
  std::string out;
  if (text && status == 0) out = text;
  // The text comes from malloc and belongs to the caller, also when status reports a failure.
  std::free(text);
  return out;
}

// How many records the hash table of the globals or of the publics indexes in the symbol
// record stream (its header at the offset gives their bytes, 8 a record); 0 when the stream
// cannot say.
uint32_t hashed_records(llvm::pdb::PDBFile& file, uint32_t stream, uint32_t header_at) {
  // The invalid index and the range are ruled out first, as the readability check needs a stream
  // that exists.
  if (stream == llvm::pdb::kInvalidStreamIndex || stream >= file.getNumStreams() || !stream_is_readable(file, stream))
    return 0;
  auto opened = file.safelyCreateIndexedStream(stream);
  if (!opened) {
    llvm::consumeError(opened.takeError());
    return 0;
  }
  llvm::BinaryStreamReader reader(**opened);
  uint32_t record_bytes = 0;
  // The header must reach past the 4-byte count that starts 8 bytes in. For the publics that is 28
  // + 12 = 40 bytes, for the globals 12.
  if (reader.bytesRemaining() < uint64_t{header_at} + 12) return 0;
  reader.setOffset(header_at + 8);  // past the signature and the version
  if (auto err = reader.readInteger(record_bytes)) {
    llvm::consumeError(std::move(err));
    return 0;
  }
  return record_bytes / 8;
}

}  // namespace

GlobalSymbols::GlobalSymbols(const MsfFile& msf, const DbiReader& dbi, const SectionTable& sections,
                             SectionContribs& contribs, const TypeStreams& types, const SymbolRecords& records,
                             const IdLayout& ids, Damage& damage)
    : msf_(msf), dbi_(dbi), sections_(sections), contribs_(contribs), types_(types), decoders_(records), ids_(ids),
      damage_(damage) {}
// Defined here, where llvm::pdb::SymbolStream is a complete type, as destroying stream_ needs it.
GlobalSymbols::~GlobalSymbols() = default;

// Fills records_ and data_by_name_ on the first call; find(), list() and place_static_member()
// start with it. decode(), read() and sym() do not, so their index has to come from an earlier
// load.
void GlobalSymbols::load() {
  if (loaded_) return;
  // Set ahead of the checks, so a damaged stream is reported once and not read again.
  loaded_ = true;
  if (!dbi_.stream()) return;
  llvm::pdb::PDBFile& file = msf_.file();
  llvm::pdb::DbiStream* dbi = dbi_.stream();
  const uint32_t index = dbi->getSymRecordStreamIndex();
  // every linker writes the stream, also for a program without a public symbol
  if (index == llvm::pdb::kInvalidStreamIndex) {
    if (!dbi_.modules().empty()) damage_.leave_out("the global symbols and publics (the DBI stream names no symbol record stream)");
    return;
  }
  const char* damaged = "the global symbols and publics (their stream is damaged)";
  if (!stream_is_readable(file, index)) {
    damage_.leave_out(damaged);
    return;
  }
  // read apart from PDBFile's own, which would have LLVM load the DBI stream once more
  auto stream = file.safelyCreateIndexedStream(index);
  if (!stream) {
    llvm::consumeError(stream.takeError());
    damage_.leave_out(damaged);
    return;
  }
  stream_ = std::make_unique<llvm::pdb::SymbolStream>(std::move(*stream));
  if (auto err = stream_->reload()) {
    llvm::consumeError(std::move(err));
    // array_ is still null at this point, so sym() goes on returning empty symbols after a failed
    // reload.
    stream_.reset();
    damage_.leave_out(damaged);
    return;
  }
  // an empty stream holds no record for the globals and publics to index, and they say they do
  constexpr uint32_t publics_header_size = 28;
  // The size test comes first, so the two hash tables are opened only for an empty stream.
  if (file.getStreamByteSize(index) == 0 &&
      (hashed_records(file, dbi->getGlobalSymbolStreamIndex(), 0) != 0 ||
       hashed_records(file, dbi->getPublicSymbolStreamIndex(), publics_header_size) != 0))
    damage_.leave_out("the global symbols and publics (their stream is empty)");
  const auto& array = stream_->getSymbolArray();
  // Points into stream_, so it is good only as long as that stream is kept.
  array_ = &array;
  walk_ = PagesBehind(msf_.pages(), file, index);
  size_t count = 0;
  // Counts the records that can be reached. If the walk breaks off after 500 records, whole is
  // false, the loop below keeps those 500, and the damage is reported.
  const bool whole = walk_to_end(array, [&](const auto&) {
    ++count;
    return true;
  });
  records_.reserve(count);
  for (auto it = array.begin(), e = array.end(); it != e && records_.size() < count; ++it) {
    // Records are added in stream order, so their offsets ascend, which find() relies on.
    records_.push_back({it.offset(), static_cast<uint16_t>(it->kind())});
    if (!is_known_symbol_kind(records_.back().kind)) damage_.undecodable_symbol(none, it.offset());
  }
  if (!whole)
    damage_.leave_out("the global symbols and publics after a damaged record");
  // read past walk_: the pages this load touches serve the table built next
  for (uint32_t i = 0; i < records_.size(); ++i) {
    auto k = static_cast<SK>(records_[i].kind);
    if (k != SK::S_GDATA32 && k != SK::S_LDATA32 && k != SK::S_GTHREAD32 && k != SK::S_LTHREAD32)
      continue;
    cv::DataSym d(cv::SymbolRecordKind::DataSym);
    if (k == SK::S_GDATA32 || k == SK::S_LDATA32) {
      // Stores the position in records_, which place_static_member() uses to decode the record
      // again.
      if (read_sym(symbol_at(array, records_[i].offset), d)) data_by_name_.add(d.Name, i);
    } else {
      cv::ThreadLocalDataSym t(cv::SymbolRecordKind::ThreadLocalDataSym);
      if (read_sym(symbol_at(array, records_[i].offset), t)) data_by_name_.add(t.Name, i);
    }
  }
  data_by_name_.seal();
}

cv::CVSymbol GlobalSymbols::sym(uint32_t index) const {
  if (!array_ || index >= records_.size()) return {};
  // Tells the page walk how far reading has come before the record itself is read.
  walk_.reached(records_[index].offset);
  return symbol_at(*array_, records_[index].offset);
}

bool GlobalSymbols::find(uint32_t id, uint32_t& index) {
  load();
  // An id is symrec_base plus a quarter of the record's offset, so offset 0x40 has slot 16. An id
  // below the base wraps to a very large slot, which the exact comparison below turns down unless
  // a record has it.
  uint32_t slot = id - ids_.symrec_base;
  auto it = std::lower_bound(records_.begin(), records_.end(), slot,
                             [](const Record& r, uint32_t s) { return r.offset / 4 < s; });
  if (it == records_.end() || it->offset / 4 != slot) return false;
  index = static_cast<uint32_t>(it - records_.begin());
  // A record of a kind without a tag is found but refused, so its id does not count as a symbol.
  return tag(*it) != 0;
}

uint8_t GlobalSymbols::tag(const Record& r) const {
  switch (static_cast<SK>(r.kind)) {
    case SK::S_PUB32: return tag_public_symbol;
    case SK::S_GDATA32: case SK::S_LDATA32: case SK::S_GTHREAD32: case SK::S_LTHREAD32:
    case SK::S_CONSTANT:
      return tag_data;
    case SK::S_UDT: return tag_typedef;
    // Zero means the kind is no symbol here: find() refuses it, list() skips it and decode() does
    // not report it.
    default: return 0;
  }
}




// Wraps read() so that a record of an offered kind that fails to decode is reported by its offset.
bool GlobalSymbols::decode(uint32_t index, Symbol& s) {
  if (read(index, s)) return true;
  if (tag(records_[index]) != 0) damage_.undecodable_symbol(none, records_[index].offset);
  return false;
}

bool GlobalSymbols::read(uint32_t index, Symbol& s) {
  const Record& r = records_[index];
  uint32_t id = record_id(index);
  switch (static_cast<SK>(r.kind)) {
    case SK::S_PUB32: {
      cv::PublicSym32 p(cv::SymbolRecordKind::PublicSym32);
      if (!read_sym(sym(index), p)) return false;
      s.id = id;
      s.tag = tag_public_symbol;
      s.name.assign(p.Name.data(), p.Name.size());
      s.set(Prop::name);
      // May be empty when the segment is not one the section table can place; segment and offset
      // are still given.
      auto rva = sections_.rva_of(p.Segment, p.Offset);
      s.set_address(p.Segment, p.Offset, rva);
      s.location_type = loc_static;
      s.set(Prop::locationType);
      uint32_t flags = static_cast<uint32_t>(p.Flags);
      // Each property is one bit: flags of 2 mean a function without the code bit.
      s.set_flag(Prop::code, flags & 1);
      s.set_flag(Prop::function, flags & 2);
      s.set_flag(Prop::managed, flags & 4);
      s.set_flag(Prop::msil, flags & 8);
      s.set_lexical_parent(ids_.exe);
      std::string undecorated = demangled(p.Name);
      if (!undecorated.empty()) {
        s.undecorated_name = undecorated;
        s.set(Prop::undecoratedName);
      }
      return true;
    }
    case SK::S_GDATA32: case SK::S_LDATA32: case SK::S_GTHREAD32: case SK::S_LTHREAD32: {
      if (!decoders_.decode_data(r.kind, sym(index), s)) return false;
      s.id = id;
      // The parent is the compiland whose contribution covers the address, or the executable when
      // there is none.
      uint32_t parent = s.location_type == loc_static || s.location_type == loc_tls
                            ? contribs_.compiland_at(s.address_section, s.address_offset)
                            : 0;
      s.set_lexical_parent(parent ? parent : ids_.exe);
      return true;
    }
    case SK::S_CONSTANT:
      if (!decoders_.decode_constant(sym(index), s)) return false;
      s.id = id;
      s.set_lexical_parent(ids_.exe);
      return true;
    case SK::S_UDT:
      if (!decoders_.decode_typedef(sym(index), s)) return false;
      s.id = id;
      s.set_lexical_parent(ids_.exe);
      return true;
    default:
      return false;
  }
}

// Adds the records to the symbol lists in stream order. lists.module_data has to be filled
// beforehand, because global data is checked against it.
void GlobalSymbols::list(SymbolLists& lists) {
  load();
  for (uint32_t i = 0; i < records_.size(); ++i) {
    const Record& r = records_[i];
    uint8_t t = tag(r);
    // Constants get an id and can be decoded, but they are not entered in the lists.
    if (t == 0 || static_cast<SK>(r.kind) == SK::S_CONSTANT) continue;
    uint32_t id = record_id(i);
    if (t == tag_typedef) {
      lists.table.push_back(id);
      lists.global_typedefs.push_back(id);
      continue;
    }
    if (t == tag_public_symbol) {
      // The id is listed before the record is decoded, so a public that cannot be read still
      // appears in the table and is reported as well.
      lists.table.push_back(id);
      lists.global_publics.push_back(id);
      cv::PublicSym32 p(cv::SymbolRecordKind::PublicSym32);
      if (!read_sym(sym(i), p)) {
        damage_.undecodable_symbol(none, r.offset);
        continue;
      }
      // A public record has no size, so its address entry gets length 0.
      if (auto rva = sections_.rva_of(p.Segment, p.Offset)) lists.public_index.push_back({*rva, 0, id});
      else if (sections_.past_table(p.Segment, false)) damage_.unplaced_symbol(none, r.offset);
      continue;
    }
    Symbol s;
    if (!decoders_.decode_data(r.kind, sym(i), s)) {
      damage_.undecodable_symbol(none, r.offset);
      continue;
    }
    // Data a module already lists with the same section, offset and name is skipped, so one
    // variable does not appear twice. A different name at the same address is kept.
    if (lists.module_data.count({s.address_section, s.address_offset, s.name})) continue;
    lists.table.push_back(id);
    lists.global_data.push_back(id);
    // Only data with a relative virtual address enters the address index, with the size of its
    // type as length. Thread-local data has none by nature; the section check below decides
    // whether a missing address is reported.
    if (s.has[static_cast<unsigned>(Prop::relativeVirtualAddress)])
      lists.data_index.push_back({s.rva, static_cast<uint32_t>(types_.type_length(s.type_id)), s.id ? s.id : id});
    else if (sections_.past_table(s.address_section, false))
      damage_.unplaced_symbol(none, r.offset);
  }
}

// Gives a static member the address of the global data record with the same full name. If there is
// no such record, it does not decode, or it is thread-local, s stays as it was.
void GlobalSymbols::place_static_member(std::string_view full_name, Symbol& s) {
  load();
  if (auto found = data_by_name_.find(full_name)) {
    Symbol global;
    if (decoders_.decode_data(records_[*found].kind, sym(*found), global) && global.location_type == loc_static) {
      s.location_type = loc_static;
      // The relative address is passed on only if the global has one; otherwise the member gets
      // just section and offset.
      s.set_address(global.address_section, global.address_offset,
                    global.has[static_cast<unsigned>(Prop::relativeVirtualAddress)]
                        ? std::optional<uint32_t>(global.rva)
                        : std::nullopt);
    }
  }
}

// Works without load(), as it asks the file only for the size. It gives 0 when there is no DBI
// stream, when the index is out of range, or when the size reads as 0xFFFFFFFF.
uint32_t GlobalSymbols::stream_size() const {
  uint32_t symrec_size = 0;
  if (dbi_.stream()) {
    llvm::pdb::PDBFile& file = msf_.file();
    uint32_t s = dbi_.stream()->getSymRecordStreamIndex();
    if (s < file.getNumStreams() && file.getStreamByteSize(s) != 0xFFFFFFFFu) symrec_size = file.getStreamByteSize(s);
  }
  return symrec_size;
}

}  // namespace zelk::pdb
