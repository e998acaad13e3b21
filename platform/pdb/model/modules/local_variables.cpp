// Locals and parameters as symbols: an S_LOCAL with its live ranges, placed where its classic
// twin is or where a range holds it over its scope, or a classic record alone.
#include "model/modules/module_symbols.h"

#include <llvm/DebugInfo/CodeView/SymbolRecord.h>

#include "model/base/byte_reader.h"
#include "model/base/read_sym.h"
#include "model/modules/classic_locals.h"
#include "model/modules/symbol_kinds.h"
#include "model/types/type_streams.h"

namespace zelk::pdb {

namespace cv = llvm::codeview;

namespace {

// Whether a live range holds its variable over the whole span, no gap inside.
bool covers(const cv::LocalVariableAddrRange& range, llvm::ArrayRef<cv::LocalVariableAddrGap> gaps,
            const CodeSpan& span) {
  uint64_t start = range.OffsetStart;
  if (range.ISectStart != span.section || start > span.begin || start + range.Range < span.end) return false;
  for (const cv::LocalVariableAddrGap& g : gaps) {
    uint64_t gap = start + g.GapStartOffset;
    if (gap < span.end && gap + g.Range > span.begin) return false;
  }
  return true;
}

}  // namespace

// What the decoders of a local or parameter share: the record, its procedure and the frame.
struct ModuleSymbols::Variable {
  const ModuleData& m;
  const ModRecord& r;
  uint32_t record;
  int32_t proc;  // the enclosing procedure's record, -1 when there is none
  const ProcedureFacts& facts;
  uint16_t frame_base;  // the register S_BPREL32 counts from
  uint16_t frame_register(bool param) const {
    if (facts.has_frame) return param ? facts.param_frame : facts.local_frame;
    return frame_base;
  }
  void set_location(Symbol& s, uint8_t location, uint16_t reg, int32_t offset) const {
    s.location_type = location;
    s.set(Prop::locationType);
    if (location != loc_reg_rel && location != loc_enregistered) return;
    s.register_id = reg;
    s.set(Prop::registerId);
    if (location != loc_reg_rel) return;
    s.offset = offset;
    s.set(Prop::offset);
  }
};

bool ModuleSymbols::decode_variable(uint32_t module, uint32_t record, Symbol& s) {
  const ModuleData& m = modules_[module];
  const ModRecord& r = m.records[record];
  s.tag = tag_data;
  s.set_flag(Prop::constType, false);
  s.set_flag(Prop::volatileType, false);
  s.set_flag(Prop::unalignedType, false);
  s.set_flag(Prop::compilerGenerated, false);
  s.set_flag(Prop::addressTaken, false);
  s.data_kind = data_local;
  s.set(Prop::dataKind);
  // The procedure the record belongs to (the nearest enclosing one).
  int32_t proc = r.parent;
  for (int guard = 0; proc >= 0 && guard < 4096; ++guard) {
    if (is_procedure(m.records[proc].kind)) break;
    proc = m.records[proc].parent;
  }
  if (proc >= 0 && !is_procedure(m.records[proc].kind)) proc = -1;
  const ProcedureFacts& facts = procedure_facts(module, proc);
  const Variable v{m, r, record, proc, facts, identity_.machine == 0x8664 ? reg_rbp : reg_ebp};
  if (static_cast<SK>(r.kind) == SK::S_LOCAL) return decode_local(v, s);
  return decode_classic(v, s);
}

bool ModuleSymbols::decode_local(const Variable& v, Symbol& s) {
  cv::LocalSym l(cv::SymbolRecordKind::LocalSym);
  if (!read_sym(sym(v.m, v.record), l)) return false;
  s.set_name(l.Name);
  s.set_type(types_.type_ref(l.Type.getIndex()));
  bool param = (static_cast<uint16_t>(l.Flags) & 0x0001) != 0;
  if (param) s.data_kind = v.facts.member && l.Name == "this" ? data_object_ptr : data_param;
  // With a classic twin, the twin's place: it holds over the whole scope, where the first
  // live range of a parameter is typically the one instruction before the frame exists.
  ClassicLocal twin;
  if (v.r.aux != none && read_classic(sym(v.m, v.r.aux), v.frame_base, twin)) {
    v.set_location(s, twin.location, twin.register_id, twin.offset);
    return true;
  }
  // Alone, of the ranges that hold the whole variable, the one that holds over the scope: the
  // full-scope one, else the first register or register-relative range covering the scope's
  // code, else the first of them listed (a variable the optimiser moves about); else the
  // first register of a split variable.
  CodeSpan span;
  bool has_span = false;
  if (v.r.parent >= 0 && is_procedure(v.m.records[v.r.parent].kind)) {
    // the enclosing procedure is the parent itself
    has_span = v.facts.has_span;
    span = v.facts.span;
  } else if (v.r.parent >= 0 && static_cast<SK>(v.m.records[v.r.parent].kind) == SK::S_BLOCK32) {
    cv::BlockSym b(cv::SymbolRecordKind::BlockSym);
    if ((has_span = read_sym(sym(v.m, v.r.parent), b)))
      span = {b.Segment, b.CodeOffset, uint64_t{b.CodeOffset} + b.CodeSize};
  }
  struct Place {
    uint8_t location = loc_null;
    uint16_t reg = 0;
    int32_t offset = 0;
  } full_scope, covering, first, subfield;
  auto note = [&](Place p, const cv::LocalVariableAddrRange& range,
                  llvm::ArrayRef<cv::LocalVariableAddrGap> gaps) {
    if (first.location == loc_null) first = p;
    if (covering.location == loc_null && has_span && covers(range, gaps, span)) covering = p;
  };
  for (uint32_t j = v.record + 1; j < v.m.records.size() && is_defrange(v.m.records[j].kind) &&
                                full_scope.location == loc_null; ++j) {
    const cv::CVSymbol d = sym(v.m, j);
    switch (static_cast<SK>(v.m.records[j].kind)) {
      case SK::S_DEFRANGE_FRAMEPOINTER_REL_FULL_SCOPE: {
        cv::DefRangeFramePointerRelFullScopeSym f(
            cv::SymbolRecordKind::DefRangeFramePointerRelFullScopeSym);
        if (read_sym(d, f)) full_scope = {loc_reg_rel, v.frame_register(param), f.Offset};
        break;
      }
      case SK::S_DEFRANGE_FRAMEPOINTER_REL: {
        cv::DefRangeFramePointerRelSym f(cv::SymbolRecordKind::DefRangeFramePointerRelSym);
        if (read_sym(d, f)) note({loc_reg_rel, v.frame_register(param), f.Hdr.Offset}, f.Range, f.Gaps);
        break;
      }
      case SK::S_DEFRANGE_REGISTER_REL: {
        cv::DefRangeRegisterRelSym f(cv::SymbolRecordKind::DefRangeRegisterRelSym);
        // A piece of a variable held in pieces (a member spilled, or bytes past its start) is
        // not where the variable is.
        if (read_sym(d, f) && !f.hasSpilledUDTMember() && f.offsetInParent() == 0)
          note({loc_reg_rel, f.Hdr.Register, f.Hdr.BasePointerOffset}, f.Range, f.Gaps);
        break;
      }
      case SK::S_DEFRANGE_REGISTER: {
        cv::DefRangeRegisterSym f(cv::SymbolRecordKind::DefRangeRegisterSym);
        if (read_sym(d, f)) note({loc_enregistered, f.Hdr.Register, 0}, f.Range, f.Gaps);
        break;
      }
      case SK::S_DEFRANGE_SUBFIELD_REGISTER: {
        cv::DefRangeSubfieldRegisterSym f(cv::SymbolRecordKind::DefRangeSubfieldRegisterSym);
        if (subfield.location == loc_null && read_sym(d, f)) subfield = {loc_enregistered, f.Hdr.Register, 0};
        break;
      }
      default:
        break;
    }
  }
  for (const Place& p : {full_scope, covering, first, subfield}) {
    if (p.location == loc_null) continue;
    v.set_location(s, p.location, p.reg, p.offset);
    return true;
  }
  v.set_location(s, loc_null, 0, 0);
  return true;

}

bool ModuleSymbols::decode_classic(const Variable& v, Symbol& s) {
  ClassicLocal c;
  if (!is_register_relative(v.r.kind) || !read_classic(sym(v.m, v.record), v.frame_base, c)) return false;
  s.set_name(c.name);
  s.set_type(types_.type_ref(c.type));
  v.set_location(s, c.location, c.register_id, c.offset);
  // Parameters are the first records of their procedure, as many as its type has arguments
  // ("this" of a member function not counted: it is the object pointer).
  if (v.proc >= 0 && v.r.parent == v.proc) {
    if (v.facts.member && c.name == "this") {
      s.data_kind = data_object_ptr;
    } else {
      size_t params = 0;
      for (uint32_t a : types_.argument_types(types_.resolve(v.facts.function_type)))
        if (a != 0) ++params;
      size_t before = 0;
      for (uint32_t j = v.proc + 1; j < v.record && before < params; ++j) {
        const ModRecord& sib = v.m.records[j];
        if (sib.parent != v.proc || !is_register_relative(sib.kind)) continue;
        ClassicLocal other;
        bool named = read_classic(sym(v.m, j), v.frame_base, other);
        if (v.facts.member && named && other.name == "this") continue;
        ++before;
      }
      if (before < params) s.data_kind = data_param;
    }
  }
  return true;
}

const ProcedureFacts& ModuleSymbols::procedure_facts(uint32_t module_index, int32_t proc) {
  ProcedureFacts& f = last_procedure_;
  if (f.module == module_index && f.record == proc) return f;
  f = ProcedureFacts();
  f.module = module_index;
  f.record = proc;
  if (proc < 0) return f;
  const ModuleData& m = modules_[module_index];
  cv::ProcSym p(cv::SymbolRecordKind::ProcSym);
  if ((f.has_span = read_sym(sym(m, proc), p))) {
    f.function_type = procedure_type(m.records[proc].kind, p.FunctionType.getIndex());
    uint32_t resolved = types_.resolve(f.function_type);
    if (types_.tpi().kind(resolved) == 0x1009) {
      ByteReader rd(types_.tpi().content(resolved));
      uint32_t rv, cls, self;
      f.member = rd.u32(rv) && rd.u32(cls) && rd.u32(self) && self != 0;
    }
    bool body = p.DbgEnd > p.DbgStart && p.DbgEnd <= p.CodeSize;
    f.span = {p.Segment, uint64_t{p.CodeOffset} + (body ? p.DbgStart : 0),
              uint64_t{p.CodeOffset} + (body ? p.DbgEnd : p.CodeSize)};
    f.debug_points = p.DbgEnd != 0;
  }
  if (m.records[proc].aux != none) {
    const CompileInfo& ci = m.compile;
    auto cpu = static_cast<cv::CPUType>(
        ci.present ? ci.machine : (identity_.machine == 0x8664 ? 0xD0 : 0x03));
    cv::FrameProcSym frame(cv::SymbolRecordKind::FrameProcSym);
    if ((f.has_frame = read_sym(sym(m, m.records[proc].aux), frame))) {
      f.param_frame = static_cast<uint16_t>(frame.getParamFramePtrReg(cpu));
      f.local_frame = static_cast<uint16_t>(frame.getLocalFramePtrReg(cpu));
    }
  }
  return f;
}

}  // namespace zelk::pdb
