// The module records as symbols: one decoder per kind of record. The locals and parameters
// are decoded apart (local_variables.cpp).
#include "model/modules/module_symbols.h"

#include <llvm/DebugInfo/CodeView/SymbolRecord.h>

#include "model/base/byte_reader.h"
#include "model/base/damage.h"
#include "model/base/names.h"
#include "model/base/read_sym.h"
#include "model/dbi/section_table.h"
#include "model/modules/symbol_kinds.h"
#include "model/symbols/symbol_records.h"
#include "model/types/type_streams.h"

namespace zelk::pdb {

namespace cv = llvm::codeview;

namespace {

// A thunk has none of a function's qualifiers.
void set_thunk_flags(Symbol& s) {
  for (Prop f : {Prop::constType, Prop::volatileType, Prop::unalignedType, Prop::virtual_, Prop::intro, Prop::pure,
                 Prop::isStatic})
    s.set_flag(f, false);
}

}  // namespace

// A failed read is reported as damage just when module_record_tag presents the record as a symbol.
// A record with tag 0, such as one in an inline site, fails without a report.
bool ModuleSymbols::decode_record(uint32_t module_index, uint32_t record, Symbol& s) {
  if (read_record(module_index, record, s)) return true;
  const ModuleData& m = modules_[module_index];
  if (module_record_tag(m, record) != 0) damage_.undecodable_symbol(module_index, m.records[record].offset);
  return false;
}

// Sets the id and the lexical parent before picking a decoder, so the decoders of procedures,
// thunks, blocks, labels and variables rely on this and do not set them again.
bool ModuleSymbols::read_record(uint32_t module, uint32_t record, Symbol& s) {
  const ModRecord& r = modules_[module].records[record];
  s.id = record_id(module, record);
  s.set_lexical_parent(scope_id(module, r.parent));
  if (is_procedure(r.kind)) return decode_procedure(module, record, s);
  switch (static_cast<SK>(r.kind)) {
    case SK::S_THUNK32: return decode_thunk(module, record, s);
    case SK::S_TRAMPOLINE: return decode_trampoline(module, record, s);
    case SK::S_BLOCK32: return decode_block(module, record, s);
    case SK::S_LABEL32: return decode_label(module, record, s);
    case SK::S_LDATA32: case SK::S_GDATA32: case SK::S_LTHREAD32: case SK::S_GTHREAD32:
      return decode_static_data(module, record, s);
    case SK::S_CONSTANT: return decode_constant(module, record, s);
    case SK::S_UDT: return decode_typedef(module, record, s);
    // S_LOCAL and the classic variable records end up here. A kind that is neither also does, and
    // decode_variable returns false for it.
    default: return decode_variable(module, record, s);
  }
}

// The section and offset are handed on even when rva_of finds no address. The list method later
// checks relativeVirtualAddress to tell whether the symbol could be placed.
void ModuleSymbols::set_static_address(uint16_t segment, uint32_t offset, Symbol& s) const {
  s.set_address(segment, offset, sections_.rva_of(segment, offset));
  s.location_type = loc_static;
  s.set(Prop::locationType);
}

bool ModuleSymbols::decode_procedure(uint32_t module, uint32_t record, Symbol& s) {
  const ModuleData& m = modules_[module];
  const ModRecord& r = m.records[record];
  cv::ProcSym p(cv::SymbolRecordKind::ProcSym);
  if (!read_sym(sym(m, record), p)) return false;
  s.tag = tag_function;
  s.set_name(p.Name);
  set_static_address(p.Segment, p.CodeOffset, s);
  // The length may come back as 0 when the recorded one runs past its section; the procedure
  // itself is kept.
  s.length = code_size(module, record, p.Segment, p.CodeOffset, p.CodeSize);
  s.set(Prop::length);
  uint32_t fn = procedure_type(r.kind, p.FunctionType.getIndex());
  s.set_type(types_.type_ref(fn));
  s.set_flag(Prop::constType, false);
  s.set_flag(Prop::volatileType, false);
  s.set_flag(Prop::unalignedType, false);
  // These defaults must be set before apply_method_attributes runs, or they would overwrite what
  // it learns from the class's member list.
  s.set_flag(Prop::virtual_, false);
  s.set_flag(Prop::intro, false);
  s.set_flag(Prop::pure, false);
  s.set_flag(Prop::isStatic, is_local_procedure(r.kind));
  uint32_t cls = 0;
  uint32_t resolved = types_.resolve(fn);
  // In a type record of this kind the class is the second 32-bit field, so the first is read to
  // get past it. For another kind cls stays 0, and the procedure gets neither a class parent nor
  // method attributes.
  if (types_.tpi().kind(resolved) == 0x1009) {
    ByteReader rd(types_.tpi().content(resolved));
    uint32_t rv;
    if (rd.u32(rv) && rd.u32(cls)) cls = types_.type_ref(cls);
  }
  if (cls) {
    s.set_class_parent(cls);
    apply_method_attributes(cls, fn, p.Name, s);
  }
  return true;
}

bool ModuleSymbols::decode_thunk(uint32_t module, uint32_t record, Symbol& s) {
  cv::Thunk32Sym t(cv::SymbolRecordKind::Thunk32Sym);
  if (!read_sym(sym(modules_[module], record), t)) return false;
  s.tag = tag_thunk;
  s.set_name(t.Name);
  set_static_address(t.Segment, t.Offset, s);
  s.length = t.Length;
  s.set(Prop::length);
  s.thunk_ordinal = static_cast<uint8_t>(t.Thunk);
  s.set(Prop::thunkOrdinal);
  set_thunk_flags(s);
  return true;
}

bool ModuleSymbols::decode_trampoline(uint32_t module, uint32_t record, Symbol& s) {
  cv::TrampolineSym t(cv::SymbolRecordKind::TrampolineSym);
  if (!read_sym(sym(modules_[module], record), t)) return false;
  s.tag = tag_thunk;
  set_static_address(t.ThunkSection, t.ThunkOffset, s);
  s.length = t.Size;
  s.set(Prop::length);
  // Type 1 gives ordinal 6 and any other type gives 5.
  s.thunk_ordinal = static_cast<uint16_t>(t.Type) == 1 ? 6 : 5;
  s.set(Prop::thunkOrdinal);
  s.target_section = t.TargetSection;
  s.target_offset = t.TargetOffset;
  s.set(Prop::targetSection);
  s.set(Prop::targetOffset);
  // The target's section and offset are set in either case. Its relative and virtual addresses are
  // marked present only if the section table can place it, and both rest on the one stored
  // target_rva.
  if (auto target = sections_.rva_of(t.TargetSection, t.TargetOffset)) {
    s.target_rva = *target;
    s.set(Prop::targetRelativeVirtualAddress);
    s.set(Prop::targetVirtualAddress);
  }
  set_thunk_flags(s);
  return true;
}

bool ModuleSymbols::decode_block(uint32_t module, uint32_t record, Symbol& s) {
  cv::BlockSym b(cv::SymbolRecordKind::BlockSym);
  if (!read_sym(sym(modules_[module], record), b)) return false;
  s.tag = tag_block;
  s.set_name(b.Name);
  set_static_address(b.Segment, b.CodeOffset, s);
  s.length = code_size(module, record, b.Segment, b.CodeOffset, b.CodeSize);
  s.set(Prop::length);
  return true;
}

bool ModuleSymbols::decode_label(uint32_t module, uint32_t record, Symbol& s) {
  cv::LabelSym l(cv::SymbolRecordKind::LabelSym);
  if (!read_sym(sym(modules_[module], record), l)) return false;
  s.tag = tag_label;
  s.set_name(l.Name);
  set_static_address(l.Segment, l.CodeOffset, s);
  return true;
}

// The decoders the symbol record stream shares give no id nor parent: the record's own.
bool ModuleSymbols::decode_static_data(uint32_t module, uint32_t record, Symbol& s) {
  const ModRecord& r = modules_[module].records[record];
  if (!records_.decode_data(r.kind, sym(modules_[module], record), s)) return false;
  // A parent of -1 means module level. Inside a scope, what the shared decoder calls a file static
  // is a static local; other data kinds stay as decoded.
  if (r.parent >= 0 && s.data_kind == data_file_static) s.data_kind = data_static_local;
  s.id = record_id(module, record);
  s.set_lexical_parent(scope_id(module, r.parent));
  return true;
}

bool ModuleSymbols::decode_constant(uint32_t module, uint32_t record, Symbol& s) {
  if (!records_.decode_constant(sym(modules_[module], record), s)) return false;
  s.id = record_id(module, record);
  s.set_lexical_parent(scope_id(module, modules_[module].records[record].parent));
  return true;
}

bool ModuleSymbols::decode_typedef(uint32_t module, uint32_t record, Symbol& s) {
  if (!records_.decode_typedef(sym(modules_[module], record), s)) return false;
  s.id = record_id(module, record);
  s.set_lexical_parent(scope_id(module, modules_[module].records[record].parent));
  return true;
}

// Returns the size when the code fits its section, and otherwise reports damage and returns 0. In
// a section of 0x1000 bytes, code at 0xF00 may be 0x100 long, while 0x101 gives 0.
uint32_t ModuleSymbols::code_size(uint32_t module, uint32_t record, uint16_t section, uint32_t offset,
                                   uint32_t size) {
  // a length past the end of its section is not believed: a face would clear all the code after
  // the procedure to make room for it
  const auto& rvas = sections_.rvas();
  // Sections count from 1, hence the index less one. A section of 0 or past the table has no bound
  // to test against, so its size passes unchanged. The sum is made in 64 bits because in 32 bits
  // 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and seem to fit.
  if (section == 0 || section > rvas.size() || uint64_t{offset} + size <= rvas[section - 1].second) return size;
  damage_.overlong_code(module, modules_[module].records[record].offset);
  return 0;
}

// For the _ID kinds the index points into the ipi stream, whose record holds the real type as its
// second field. The two streams number their records separately, so using such an index in tpi
// directly would pick an unrelated type. The result is 0 when the ipi record is of another kind or
// too short.
uint32_t ModuleSymbols::procedure_type(uint16_t kind, uint32_t function_type) const {
  switch (static_cast<SK>(kind)) {
    case SK::S_GPROC32_ID: case SK::S_LPROC32_ID: case SK::S_LPROC32_DPC_ID: {
      ByteReader r(types_.ipi().content(function_type));
      uint32_t scope, type;
      uint16_t k = types_.ipi().kind(function_type);
      if ((k == 0x1601 || k == 0x1602) && r.u32(scope) && r.u32(type)) return type;
      return 0;
    }
    default:
      return function_type;
  }
}

// Finds the method's entry in the class's member list and takes its access and kind from there.
// Without a match the symbol keeps the defaults its caller set and gets no access.
void ModuleSymbols::apply_method_attributes(uint32_t class_type, uint32_t function_type,
                                             std::string_view name, Symbol& s) {
  uint32_t cls = types_.strip_modifiers(class_type);
  std::string_view method = unqualified_name(name);
  uint32_t fn = types_.resolve(function_type);
  auto members = types_.members_of(cls);
  for (const Member& m : *members) {
    // Overloads share a name, so the function type must match as well. Both sides go through
    // resolve first, since different indexes may lead to the same type. The first match ends the
    // search.
    if (m.kind != MemberKind::method || m.name != method || types_.resolve(m.type) != fn) continue;
    // An access of 0 leaves the property unset, but the method kind is still applied.
    if (uint8_t a = member_access(m.attributes)) {
      s.access = a;
      s.set(Prop::access);
    }
    set_method_kind(m, s);
    return;
  }
}

}  // namespace zelk::pdb
