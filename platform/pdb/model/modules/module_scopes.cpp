// The scope tree of the module streams: the records by id, the children of a scope, and the
// module symbols the global scope lists.
#include "model/modules/module_symbols.h"

#include <algorithm>

#include <llvm/DebugInfo/CodeView/SymbolRecord.h>
#include <llvm/DebugInfo/PDB/Native/ModuleDebugStream.h>

#include "model/base/damage.h"
#include "model/base/read_sym.h"
#include "model/dbi/section_table.h"
#include "model/modules/symbol_kinds.h"
#include "model/symbols/symbol_lists.h"
#include "model/symbols/symbol_records.h"
#include "model/types/type_streams.h"

namespace zelk::pdb {

namespace cv = llvm::codeview;

uint32_t ModuleSymbols::record_id(uint32_t module, uint32_t record) const {
  return ids_.module_base[module] + modules_[module].records[record].offset / 4;
}

cv::CVSymbol ModuleSymbols::sym(const ModuleData& m, uint32_t record) const {
  if (!m.debug || record >= m.records.size()) return {};
  auto bytes = m.symbol_bytes.record(m.records[record].offset);
  if (!bytes.empty()) return cv::CVSymbol(bytes);
  return symbol_at(m.debug->getSymbolArray(), m.records[record].offset);
}

uint32_t ModuleSymbols::scope_id(uint32_t module, int32_t record) const {
  return record < 0 ? ids_.compiland_base + module : record_id(module, record);
}

uint8_t ModuleSymbols::module_record_tag(const ModuleData& m, uint32_t record) const {
  const ModRecord& r = m.records[record];
  if (r.in_inline_site) return 0;
  if (is_procedure(r.kind)) return tag_function;
  switch (static_cast<SK>(r.kind)) {
    case SK::S_THUNK32: case SK::S_TRAMPOLINE: return tag_thunk;
    case SK::S_BLOCK32: return tag_block;
    case SK::S_LABEL32: return tag_label;
    case SK::S_LDATA32: case SK::S_GDATA32: case SK::S_LTHREAD32: case SK::S_GTHREAD32:
    case SK::S_REGREL32: case SK::S_BPREL32: case SK::S_REGISTER:
      // the twin of an S_LOCAL: that record presents the variable
      return r.aux == none ? tag_data : 0;
    case SK::S_LOCAL: case SK::S_CONSTANT:
      return tag_data;
    case SK::S_UDT: return tag_typedef;
    default: return 0;
  }
}

bool ModuleSymbols::find_record(uint32_t id, uint32_t& module_index, uint32_t& record,
                                        int& debug_point) {
  auto it = std::upper_bound(ids_.module_base.begin(), ids_.module_base.end(), id);
  if (it == ids_.module_base.begin()) return false;
  module_index = static_cast<uint32_t>(it - ids_.module_base.begin() - 1);
  if (module_index >= modules_.size()) return false;
  ModuleData* m = module(module_index);
  uint32_t slot = id - ids_.module_base[module_index];
  const auto& recs = m->records;
  // The first record past the slot, searched outwards from the record found last: the faces
  // mostly ask for that one or one a few records after it (a walk over a scope steps over the
  // live ranges of each local), and the records between are all a search reads.
  const size_t n = recs.size();
  auto past = [&](size_t i) { return recs[i].offset / 4 > slot; };
  size_t low = 0, high = n;  // the first record past the slot is in [low, high]
  const size_t found = m->record_found < n ? m->record_found : 0;
  size_t step = 1;
  if (found < n && past(found)) {
    high = found;
    while (high >= step && past(high - step)) {
      high -= step;
      step *= 2;
    }
    low = high >= step ? high - step + 1 : 0;
  } else {
    low = n == 0 ? 0 : found + 1;
    while (n - low >= step && !past(low + step - 1)) {
      low += step;
      step *= 2;
    }
    high = n - low >= step ? low + step - 1 : n;
  }
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (past(middle)) high = middle;
    else low = middle + 1;
  }
  if (low == 0) return false;
  const auto r = recs.begin() + static_cast<std::ptrdiff_t>(low - 1);
  record = static_cast<uint32_t>(low - 1);
  m->record_found = record;
  uint32_t delta = slot - r->offset / 4;
  if (delta == 0) {
    debug_point = 0;
    return module_record_tag(*m, record) != 0;
  }
  if ((delta == 1 || delta == 2) && is_procedure(r->kind) && !r->in_inline_site) {
    if (procedure_facts(module_index, static_cast<int32_t>(record)).debug_points) {
      debug_point = static_cast<int>(delta);
      return true;
    }
  }
  return false;
}

std::vector<uint32_t> ModuleSymbols::scope_children(uint32_t module_index, int32_t record, uint8_t tag) {
  std::vector<uint32_t> out;
  ModuleData* m = module(module_index);
  if (!m) return out;
  uint32_t begin = record < 0 ? 0 : static_cast<uint32_t>(record) + 1;
  uint32_t end = record < 0 ? static_cast<uint32_t>(m->records.size())
                            : std::min<uint32_t>(m->records[record].end, m->records.size());
  if (record < 0 && m->compile.present && (tag == tag_null || tag == tag_compiland_details))
    out.push_back(ids_.details_base + module_index);
  if (last_scope_.module != module_index || last_scope_.record != record) {
    last_scope_.module = module_index;
    last_scope_.record = record;
    last_scope_.children.clear();
    for (uint32_t j = begin; j < end; ++j) {
      const ModRecord& r = m->records[j];
      if (r.parent != record) continue;
      if (uint8_t t = module_record_tag(*m, j)) last_scope_.children.emplace_back(t, record_id(module_index, j));
      // what a nested scope holds belongs to it: go on after its end
      if (opens_scope(r.kind) && r.end > j && r.end < end) j = r.end;
    }
  }
  for (const auto& [t, id] : last_scope_.children)
    if (tag == tag_null || tag == t) out.push_back(id);
  // Only the debug points need the procedure's facts: a walk for blocks or data reads none.
  const bool points_wanted = tag == tag_null || tag == tag_func_debug_start || tag == tag_func_debug_end;
  if (points_wanted && record >= 0 && is_procedure(m->records[record].kind)) {
    if (procedure_facts(module_index, record).debug_points) {
      uint32_t id = record_id(module_index, record);
      if (tag == tag_null || tag == tag_func_debug_start) out.push_back(id + 1);
      if (tag == tag_null || tag == tag_func_debug_end) out.push_back(id + 2);
    }
  }
  return out;
}

void ModuleSymbols::list(SymbolLists& lists) {
  for (uint32_t mi = 0; mi < modules_.size(); ++mi) {
    ModuleData* m = module(mi);
    for (uint32_t j = 0; j < m->records.size(); ++j) {
      uint8_t t = module_record_tag(*m, j);
      auto k = static_cast<SK>(m->records[j].kind);
      bool static_data = k == SK::S_LDATA32 || k == SK::S_GDATA32 || k == SK::S_LTHREAD32 ||
                         k == SK::S_GTHREAD32;
      if (!(t == tag_function || t == tag_thunk || t == tag_block || t == tag_label || static_data))
        continue;
      uint32_t id = record_id(mi, j);
      lists.table.push_back(id);
      // Blocks and labels are listed whatever they hold; of a procedure only its place is
      // needed, and a whole decode would also read its type and class.
      if (t == tag_block || t == tag_label) continue;
      bool top = m->records[j].parent < 0;
      if (t == tag_function) {
        cv::ProcSym p(cv::SymbolRecordKind::ProcSym);
        if (!read_sym(sym(*m, j), p)) {
          damage_.undecodable_symbol(mi, m->records[j].offset);
          continue;
        }
        if (top) lists.global_functions.push_back(id);
        if (auto rva = sections_.rva_of(p.Segment, p.CodeOffset))
          lists.function_index.push_back({*rva, code_size(mi, j, p.Segment, p.CodeOffset, p.CodeSize), id});
        else if (sections_.past_table(p.Segment, true))
          damage_.unplaced_symbol(mi, m->records[j].offset);
        continue;
      }
      Symbol s;
      if (!decode_record(mi, j, s)) continue;
      if (t == tag_thunk && top) lists.global_thunks.push_back(id);
      if (static_data) {
        lists.module_data.emplace(s.address_section, s.address_offset, s.name);
        if (top) lists.global_data.push_back(id);
      }
      bool has_rva = s.has[static_cast<unsigned>(Prop::relativeVirtualAddress)];
      if (!has_rva) {
        if (sections_.past_table(s.address_section, t == tag_thunk)) damage_.unplaced_symbol(mi, m->records[j].offset);
        continue;
      }
      if (t == tag_function) lists.function_index.push_back({s.rva, static_cast<uint32_t>(s.length), id});
      else if (t == tag_thunk) lists.thunk_index.push_back({s.rva, static_cast<uint32_t>(s.length), id});
      else if (static_data)
        lists.data_index.push_back({s.rva, static_cast<uint32_t>(types_.type_length(s.type_id)), id});
    }
  }
}

}  // namespace zelk::pdb
