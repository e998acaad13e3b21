/*
 * Turns the data, constant and typedef records of CodeView into symbols. Each decoder reads its
 * record, fills the name, the type and the place or value, and returns false when the record
 * cannot be read, in which case the symbol is not to be used. Type indexes pass through the type
 * streams and addresses through the section table, both held by reference, so they must outlive
 * this object.
 */
#include "model/symbols/symbol_records.h"

#include <llvm/DebugInfo/CodeView/SymbolRecord.h>

#include "model/base/byte_reader.h"
#include "model/base/names.h"
#include "model/base/read_sym.h"
#include "model/dbi/section_table.h"
#include "model/types/type_streams.h"

namespace zelk::pdb {

namespace cv = llvm::codeview;
using SK = cv::SymbolKind;

bool SymbolRecords::decode_data(uint16_t kind, cv::CVSymbol sym, Symbol& s) const {
  auto k = static_cast<SK>(kind);
  s.tag = tag_data;
  std::string_view name;
  uint32_t type;
  uint16_t segment;
  uint32_t off;
  // The kind settles two things: thread-local records need another LLVM class to read them, and
  // further down the global kinds are told from the file-static ones.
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
  s.set_type(types_.type_ref(type));
  s.data_kind = (k == SK::S_GDATA32 || k == SK::S_GTHREAD32) ? data_global : data_file_static;
  s.set(Prop::dataKind);
  // A thread-local variable has a copy in each thread and so no one address in the image. Section
  // and offset are answered, the relative virtual address is not.
  if (tls) {
    s.address_section = segment;
    s.address_offset = off;
    s.set(Prop::addressSection);
    s.set(Prop::addressOffset);
    s.location_type = loc_tls;
  } else {
    s.set_address(segment, off, sections_.rva_of(segment, off));
    s.location_type = loc_static;
  }
  s.set(Prop::locationType);
  // Set to false rather than left out, so that a query gets a no instead of no answer.
  for (Prop f : {Prop::constType, Prop::volatileType, Prop::unalignedType, Prop::compilerGenerated,
                 Prop::addressTaken})
    s.set_flag(f, false);
  return true;
}

// The value is a numeric leaf of varying width, so the name can be found only after it is read.
// Nothing is written to the symbol until all three reads have succeeded.
bool SymbolRecords::decode_constant(cv::CVSymbol sym, Symbol& s) const {
  auto content = sym.content();
  ByteReader r(std::span(content.data(), content.size()));
  uint32_t type;
  Constant value;
  std::string_view name;
  if (!r.u32(type) || !r.numeric(value) || !r.cstring(name)) return false;
  s.tag = tag_data;
  s.name.assign(name);
  s.set(Prop::name);
  s.set_type(types_.type_ref(type));
  s.data_kind = data_constant;
  s.set(Prop::dataKind);
  s.location_type = loc_constant;
  s.set(Prop::locationType);
  s.value = types_.constant_for_type(type, value);
  s.set(Prop::value);
  for (Prop f : {Prop::constType, Prop::volatileType, Prop::unalignedType, Prop::compilerGenerated,
                 Prop::addressTaken})
    s.set_flag(f, false);
  return true;
}

bool SymbolRecords::decode_typedef(cv::CVSymbol sym, Symbol& s) const {
  cv::UDTSym u(cv::SymbolRecordKind::UDTSym);
  if (!read_sym(sym, u)) return false;
  s.tag = tag_typedef;
  s.name.assign(normalized_type_name(u.Name));
  s.set(Prop::name);
  uint32_t target = types_.type_ref(u.Type.getIndex());
  s.set_type(target);
  // Works from the reference just set, so that what the typedef takes over agrees with the type it
  // answers.
  types_.forward_alias(target, s);
  return true;
}

}  // namespace zelk::pdb
