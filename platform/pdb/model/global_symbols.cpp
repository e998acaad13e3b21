// The symbol record stream: publics, global and file-static data, global constants and
// typedefs. The globals and publics hash tables only index this stream; reading it in order
// gives the same records, once each, in a fixed order.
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

#include "model/byte_reader.h"
#include "model/model_impl.h"
#include "model/read_sym.h"
#include "model/record_kinds.h"
#include "model/stream_guard.h"
#include "model/stream_walk.h"

namespace zelk::pdb {

namespace cv = llvm::codeview;
using SK = cv::SymbolKind;

namespace {

std::string demangled(std::string_view name) {
  // Microsoft decorated names start with '?'. Any other name gives an empty result, which the
  // caller takes as no undecorated name.
  if (name.empty() || name[0] != '?') return {};
  // The demangler wants a terminated C string, which a string_view does not promise.
  std::string copy(name);
  int status = 0;
  char* text = llvm::microsoftDemangle(copy.c_str(), nullptr, nullptr, nullptr, &status);
  std::string out;
  if (text && status == 0) out = text;
  // The demangler allocates the text with malloc, so it is copied into out and freed here; free
  // accepts null.
  std::free(text);
  return out;
}

// How many records the hash table of the globals or of the publics indexes in the symbol
// record stream (its header at the offset gives their bytes, 8 a record); 0 when the stream
// cannot say.
uint32_t hashed_records(llvm::pdb::PDBFile& file, uint32_t stream, uint32_t header_at) {
  // The index is checked against the stream count before stream_is_readable() gets to look at it.
  if (stream == llvm::pdb::kInvalidStreamIndex || stream >= file.getNumStreams() || !stream_is_readable(file, stream))
    return 0;
  auto opened = file.safelyCreateIndexedStream(stream);
  if (!opened) {
    llvm::consumeError(opened.takeError());
    return 0;
  }
  llvm::BinaryStreamReader reader(**opened);
  uint32_t record_bytes = 0;
  // The 12 bytes are the signature, the version and the byte count read below. For the publics,
  // whose table starts at 28, the stream must have at least 40. The sum is made in 64 bits so it
  // cannot wrap.
  if (reader.bytesRemaining() < uint64_t{header_at} + 12) return 0;
  reader.setOffset(header_at + 8);  // past the signature and the version
  if (auto err = reader.readInteger(record_bytes)) {
    llvm::consumeError(std::move(err));
    return 0;
  }
  // A table of 80 bytes stands for 10 records.
  return record_bytes / 8;
}

}  // namespace

// Fills symrecs with the offset and kind of each record in stream order, then indexes the global
// and thread-local data by name. What cannot be read is reported through leave_out(), and the load
// ends with whatever was gathered so far.
void PdbModel::Impl::load_symrecs() {
  if (symrec_loaded) return;
  // Set before the early returns, so a failed load is not repeated and its message is given once.
  symrec_loaded = true;
  if (!dbi) return;
  const uint32_t index = dbi->getSymRecordStreamIndex();
  // every linker writes the stream, also for a program without a public symbol
  if (index == llvm::pdb::kInvalidStreamIndex) {
    // Without modules there is nothing to miss, so the absent stream goes unreported.
    if (!modules.empty()) leave_out("the global symbols and publics (the DBI stream names no symbol record stream)");
    return;
  }
  const char* damaged = "the global symbols and publics (their stream is damaged)";
  if (!stream_is_readable(*file, index)) {
    leave_out(damaged);
    return;
  }
  // read apart from PDBFile's own, which would have LLVM load the DBI stream once more
  auto stream = file->safelyCreateIndexedStream(index);
  if (!stream) {
    llvm::consumeError(stream.takeError());
    leave_out(damaged);
    return;
  }
  symbol_stream = std::make_unique<llvm::pdb::SymbolStream>(std::move(*stream));
  if (auto err = symbol_stream->reload()) {
    // An llvm::Error must be consumed before it is destroyed, or a build with checks on aborts.
    // The half-loaded stream is then dropped, and symrec_array stays null.
    llvm::consumeError(std::move(err));
    symbol_stream.reset();
    leave_out(damaged);
    return;
  }
  // an empty stream holds no record for the globals and publics to index, and they say they do
  constexpr uint32_t publics_header_size = 28;
  // The hash tables are opened only when the symbol stream is empty, as the size is tested first.
  // An empty stream is reported only if one of them claims records.
  if (file->getStreamByteSize(index) == 0 &&
      (hashed_records(*file, dbi->getGlobalSymbolStreamIndex(), 0) != 0 ||
       hashed_records(*file, dbi->getPublicSymbolStreamIndex(), publics_header_size) != 0))
    leave_out("the global symbols and publics (their stream is empty)");
  const auto& array = symbol_stream->getSymbolArray();
  symrec_array = &array;
  symrec_walk = PagesBehind(pages, *file, index);
  size_t count = 0;
  // This first pass only counts the records that can be reached and tells whether the end was. The
  // count sizes the vector and bounds the second pass.
  const bool whole = walk_to_end(array, [&](const auto&) {
    ++count;
    return true;
  });
  symrecs.reserve(count);
  // Stopping at count keeps the iterator from moving on into the damaged part that the first pass
  // ran up against.
  for (auto it = array.begin(), e = array.end(); it != e && symrecs.size() < count; ++it) {
    // Stream order means ascending offsets, and the binary search in find_symrec() depends on it.
    symrecs.push_back({it.offset(), static_cast<uint16_t>(it->kind())});
    // A record of unknown kind keeps its place in symrecs but is noted as undecodable;
    // symrec_tag() later gives 0 for kinds the model does not offer.
    if (!is_known_symbol_kind(symrecs.back().kind)) undecodable_symbols[none].insert(it.offset());
  }
  if (!whole)
    leave_out("the global symbols and publics after a damaged record");
  // read past symrec_walk: the pages this load touches serve the table built next
  for (uint32_t i = 0; i < symrecs.size(); ++i) {
    auto k = static_cast<SK>(symrecs[i].kind);
    if (k != SK::S_GDATA32 && k != SK::S_LDATA32 && k != SK::S_GTHREAD32 && k != SK::S_LTHREAD32)
      continue;
    cv::DataSym d(cv::SymbolRecordKind::DataSym);
    if (k == SK::S_GDATA32 || k == SK::S_LDATA32) {
      // The name leads to the position in symrecs, not to the stream offset. A record that does
      // not decode is left out of the index.
      if (read_sym(symbol_at(array, symrecs[i].offset), d)) global_data_by_name.add(d.Name, i);
    } else {
      cv::ThreadLocalDataSym t(cv::SymbolRecordKind::ThreadLocalDataSym);
      if (read_sym(symbol_at(array, symrecs[i].offset), t)) global_data_by_name.add(t.Name, i);
    }
  }
  global_data_by_name.seal();
}

cv::CVSymbol PdbModel::Impl::symrec_sym(uint32_t index) const {
  // Without a loaded stream, or past the last record, the result is an empty symbol, which the
  // record readers have to turn down.
  if (!symrec_array || index >= symrecs.size()) return {};
  // Tells the page walk how far reading has come before the record is touched.
  symrec_walk.reached(symrecs[index].offset);
  return symbol_at(*symrec_array, symrecs[index].offset);
}

// Turns a symbol id back into a position. The id is symrec_base plus the record's offset divided
// by 4: offset 0x40 gives slot 16. Records are 4-byte aligned, so no two share a slot.
bool PdbModel::Impl::find_symrec(uint32_t id, uint32_t& index) {
  load_symrecs();
  uint32_t slot = id - ids.symrec_base;
  auto it = std::lower_bound(symrecs.begin(), symrecs.end(), slot,
                             [](const SymRecord& r, uint32_t s) { return r.offset / 4 < s; });
  if (it == symrecs.end() || it->offset / 4 != slot) return false;
  index = static_cast<uint32_t>(it - symrecs.begin());
  // The record exists, but a kind without a tag is no symbol of the model, so the id is refused
  // although index is already set.
  return symrec_tag(*it) != 0;
}

uint8_t PdbModel::Impl::symrec_tag(const SymRecord& r) const {
  switch (static_cast<SK>(r.kind)) {
    case SK::S_PUB32: return tag_public_symbol;
    case SK::S_GDATA32: case SK::S_LDATA32: case SK::S_GTHREAD32: case SK::S_LTHREAD32:
    case SK::S_CONSTANT:
      return tag_data;
    case SK::S_UDT: return tag_typedef;
    // Zero marks a kind that is not offered as a symbol; find_symrec() and decode_symrec() both
    // test for it.
    default: return 0;
  }
}

// Decodes the four data kinds. Thread-local records have a class of their own, so both are brought
// down to the same name, type, segment and offset first. A failed read returns with only the tag
// set.
bool PdbModel::Impl::decode_data(uint16_t kind, cv::CVSymbol sym, Symbol& s) {
  auto k = static_cast<SK>(kind);
  s.tag = tag_data;
  std::string_view name;
  uint32_t type;
  uint16_t segment;
  uint32_t off;
  bool tls = k == SK::S_GTHREAD32 || k == SK::S_LTHREAD32;
  if (tls) {
    cv::ThreadLocalDataSym t(cv::SymbolRecordKind::ThreadLocalDataSym);
    if (!read_sym(sym, t)) return false;
    name = t.Name;
    type = t.Type.getIndex();
    segment = t.Segment;
    off = t.DataOffset;
  } else {
    cv::DataSym d(cv::SymbolRecordKind::DataSym);
    if (!read_sym(sym, d)) return false;
    name = d.Name;
    type = d.Type.getIndex();
    segment = d.Segment;
    off = d.DataOffset;
  }
  s.name.assign(name);
  s.set(Prop::name);
  s.set_type(type_ref(type));
  // The G kinds are global and the L kinds are file-static, thread-local or not.
  s.data_kind = (k == SK::S_GDATA32 || k == SK::S_GTHREAD32) ? data_global : data_file_static;
  s.set(Prop::dataKind);
  // A thread-local offset counts within the TLS block that each thread gets a copy of, so section
  // and offset are given but no relative virtual address is worked out.
  if (tls) {
    s.address_section = segment;
    s.address_offset = off;
    s.set(Prop::addressSection);
    s.set(Prop::addressOffset);
    s.location_type = loc_tls;
  } else {
    s.set_address(segment, off, rva_of(segment, off));
    s.location_type = loc_static;
  }
  s.set(Prop::locationType);
  // The record says nothing about these properties, so they are set to false.
  for (Prop f : {Prop::constType, Prop::volatileType, Prop::unalignedType, Prop::compilerGenerated,
                 Prop::addressTaken})
    s.set_flag(f, false);
  return true;
}

bool PdbModel::Impl::decode_constant(cv::CVSymbol sym, Symbol& s) {
  auto content = sym.content();
  ByteReader r(std::span(content.data(), content.size()));
  uint32_t type;
  Constant value;
  std::string_view name;
  // The fields have to be read in this order: the numeric value varies in length, so the name's
  // start is known only after it. On failure s has not been touched.
  if (!r.u32(type) || !r.numeric(value) || !r.cstring(name)) return false;
  s.tag = tag_data;
  s.name.assign(name);
  s.set(Prop::name);
  s.set_type(type_ref(type));
  s.data_kind = data_constant;
  s.set(Prop::dataKind);
  s.location_type = loc_constant;
  s.set(Prop::locationType);
  // The raw number alone does not say how it is meant to be seen, so the type index goes along
  // with it.
  s.value = constant_for_type(type, value);
  s.set(Prop::value);
  for (Prop f : {Prop::constType, Prop::volatileType, Prop::unalignedType, Prop::compilerGenerated,
                 Prop::addressTaken})
    s.set_flag(f, false);
  return true;
}

bool PdbModel::Impl::decode_typedef(cv::CVSymbol sym, Symbol& s) {
  cv::UDTSym u(cv::SymbolRecordKind::UDTSym);
  if (!read_sym(sym, u)) return false;
  s.tag = tag_typedef;
  s.name.assign(normalized_type_name(u.Name));
  s.set(Prop::name);
  uint32_t target = type_ref(u.Type.getIndex());
  s.set_type(target);
  // Runs after set_type(), handing on the same target so that s can take over what it needs from
  // the aliased type.
  forward_alias(target, s, 0);
  return true;
}

bool PdbModel::Impl::decode_symrec(uint32_t index, Symbol& s) {
  if (read_symrec(index, s)) return true;
  // Only kinds the model offers are noted as undecodable here; a kind without a tag fails quietly.
  if (symrec_tag(symrecs[index]) != 0) undecodable_symbols[none].insert(symrecs[index].offset);
  return false;
}

// Decodes one record by kind and gives it its id and lexical parent. The index must be below
// symrecs.size(); it is not checked.
bool PdbModel::Impl::read_symrec(uint32_t index, Symbol& s) {
  const SymRecord& r = symrecs[index];
  uint32_t id = symrec_id(index);
  switch (static_cast<SK>(r.kind)) {
    case SK::S_PUB32: {
      cv::PublicSym32 p(cv::SymbolRecordKind::PublicSym32);
      if (!read_sym(symrec_sym(index), p)) return false;
      s.id = id;
      s.tag = tag_public_symbol;
      s.name.assign(p.Name.data(), p.Name.size());
      s.set(Prop::name);
      auto rva = rva_of(p.Segment, p.Offset);
      s.set_address(p.Segment, p.Offset, rva);
      s.location_type = loc_static;
      s.set(Prop::locationType);
      uint32_t flags = static_cast<uint32_t>(p.Flags);
      // The flags are separate bits: a value of 3 means code and function, but neither managed nor
      // msil.
      s.set_flag(Prop::code, flags & 1);
      s.set_flag(Prop::function, flags & 2);
      s.set_flag(Prop::managed, flags & 4);
      s.set_flag(Prop::msil, flags & 8);
      s.set_lexical_parent(ids.exe);
      std::string undecorated = demangled(p.Name);
      if (!undecorated.empty()) {
        s.undecorated_name = undecorated;
        s.set(Prop::undecoratedName);
      }
      // A segment and offset that map to no address leave the public without a length.
      if (rva) {
        // The size of what the public names: the function or data item that starts there.
        build_table();
        // Functions are tried first, then thunks, then data. The first entry at exactly this
        // address with a nonzero length decides; an entry of length 0 lets the search go on to the
        // next list.
        for (const auto* index_list : {&function_index, &thunk_index, &data_index}) {
          auto it = std::lower_bound(index_list->begin(), index_list->end(), *rva,
                                     [](const AddressEntry& e, uint32_t a) { return e.rva < a; });
          if (it != index_list->end() && it->rva == *rva && it->length) {
            s.length = it->length;
            s.set(Prop::length);
            break;
          }
        }
      }
      return true;
    }
    case SK::S_GDATA32: case SK::S_LDATA32: case SK::S_GTHREAD32: case SK::S_LTHREAD32: {
      if (!decode_data(r.kind, symrec_sym(index), s)) return false;
      s.id = id;
      // Data belongs to the compiland whose section contribution holds its address. When none
      // does, compiland_at() gives 0 and the executable becomes the parent.
      uint32_t parent = s.location_type == loc_static || s.location_type == loc_tls
                            ? compiland_at(s.address_section, s.address_offset)
                            : 0;
      s.set_lexical_parent(parent ? parent : ids.exe);
      return true;
    }
    case SK::S_CONSTANT:
      if (!decode_constant(symrec_sym(index), s)) return false;
      s.id = id;
      s.set_lexical_parent(ids.exe);
      return true;
    case SK::S_UDT:
      if (!decode_typedef(symrec_sym(index), s)) return false;
      s.id = id;
      s.set_lexical_parent(ids.exe);
      return true;
    default:
      return false;
  }
}

// Finds the last contribution starting at or before the address, then checks that it reaches that
// far. With contributions in section 1 at 0 (size 0x20) and 0x100 (size 0x40), offset 0x120 falls
// in the second, while 0x150 falls in none and gives 0.
uint32_t PdbModel::Impl::compiland_at(uint16_t section, uint32_t offset) {
  build_contribs();
  auto key = [&](size_t i) {
    const SectionContribInfo& c = contrib_list[i];
    return std::pair<uint32_t, uint32_t>(c.section, c.offset);
  };
  // contrib_order holds positions in contrib_list, ordered by section and offset, so the
  // comparison goes through key().
  auto it = std::upper_bound(contrib_order.begin(), contrib_order.end(),
                             std::pair<uint32_t, uint32_t>(section, offset),
                             [&](const std::pair<uint32_t, uint32_t>& k, size_t i) { return k < key(i); });
  if (it == contrib_order.begin()) return 0;
  const SectionContribInfo& c = contrib_list[*(it - 1)];
  // The section is compared first. Within one section c.offset is not above offset, so the
  // subtraction cannot wrap.
  if (c.section != section || offset - c.offset >= c.size) return 0;
  return c.compiland;
}

}  // namespace zelk::pdb
