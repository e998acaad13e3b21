// The symbols of the module streams: compilands, their details, procedures, blocks, labels,
// thunks, static data, locals and parameters (in both the MSVC form, S_REGREL32 / S_BPREL32 /
// S_REGISTER, and the clang form, S_LOCAL with S_DEFRANGE_* records).
#include <algorithm>
#include <tuple>

#include <llvm/DebugInfo/CodeView/SymbolRecord.h>
#include <llvm/DebugInfo/MSF/MappedBlockStream.h>
#include <llvm/DebugInfo/PDB/Native/ModuleDebugStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>

#include "model/byte_reader.h"
#include "model/model_impl.h"
#include "model/read_sym.h"
#include "model/record_kinds.h"
#include "model/stream_guard.h"

namespace zelk::pdb {

namespace cv = llvm::codeview;
using SK = cv::SymbolKind;

namespace {

bool is_procedure(uint16_t k) {
  switch (static_cast<SK>(k)) {
    case SK::S_GPROC32: case SK::S_LPROC32: case SK::S_GPROC32_ID: case SK::S_LPROC32_ID:
    case SK::S_LPROC32_DPC: case SK::S_LPROC32_DPC_ID:
      return true;
    default:
      return false;
  }
}

bool is_local_procedure(uint16_t k) {
  switch (static_cast<SK>(k)) {
    case SK::S_LPROC32: case SK::S_LPROC32_ID: case SK::S_LPROC32_DPC: case SK::S_LPROC32_DPC_ID:
      return true;
    default:
      return false;
  }
}

bool opens_scope(uint16_t k) {
  if (is_procedure(k)) return true;
  switch (static_cast<SK>(k)) {
    case SK::S_BLOCK32: case SK::S_THUNK32: case SK::S_INLINESITE: case SK::S_INLINESITE2:
    case SK::S_SEPCODE: case SK::S_WITH32:
      return true;
    default:
      return false;
  }
}

bool closes_scope(uint16_t k) {
  switch (static_cast<SK>(k)) {
    case SK::S_END: case SK::S_PROC_ID_END: case SK::S_INLINESITE_END:
      return true;
    default:
      return false;
  }
}

bool is_inline_site(uint16_t k) {
  return static_cast<SK>(k) == SK::S_INLINESITE || static_cast<SK>(k) == SK::S_INLINESITE2 ||
         static_cast<SK>(k) == SK::S_SEPCODE;
}

bool is_register_relative(uint16_t k) {
  return static_cast<SK>(k) == SK::S_REGREL32 || static_cast<SK>(k) == SK::S_BPREL32 ||
         static_cast<SK>(k) == SK::S_REGISTER;
}

bool is_defrange(uint16_t k) {
  switch (static_cast<SK>(k)) {
    case SK::S_DEFRANGE: case SK::S_DEFRANGE_SUBFIELD: case SK::S_DEFRANGE_REGISTER:
    case SK::S_DEFRANGE_FRAMEPOINTER_REL: case SK::S_DEFRANGE_SUBFIELD_REGISTER:
    case SK::S_DEFRANGE_FRAMEPOINTER_REL_FULL_SCOPE: case SK::S_DEFRANGE_REGISTER_REL:
      return true;
    default:
      return false;
  }
}

// S_COMPILE2 and S_COMPILE3 carry the same facts in the same names.
template <typename CompileSym>
void note_compile(const CompileSym& c, CompileInfo& out) {
  out.present = true;
  out.machine = static_cast<uint32_t>(c.Machine);
  out.language = static_cast<uint32_t>(c.Flags) & 0xFF;
  out.edit_and_continue = (static_cast<uint32_t>(c.Flags) & 0x100) != 0;
  out.front_end[0] = c.VersionFrontendMajor;
  out.front_end[1] = c.VersionFrontendMinor;
  out.front_end[2] = c.VersionFrontendBuild;
  out.back_end[0] = c.VersionBackendMajor;
  out.back_end[1] = c.VersionBackendMinor;
  out.back_end[2] = c.VersionBackendBuild;
}

constexpr size_t max_scope_depth = 4096;

// What a classic record (S_BPREL32, S_REGREL32, S_REGISTER) says of its variable; frame_base is
// the register S_BPREL32 counts from.
struct ClassicLocal {
  std::string_view name;
  uint32_t type = 0;
  uint8_t location = loc_null;
  uint16_t register_id = 0;
  int32_t offset = 0;
};

bool read_classic(const cv::CVSymbol& sym, uint16_t frame_base, ClassicLocal& out) {
  switch (sym.kind()) {
    case SK::S_REGREL32: {
      cv::RegRelativeSym x(cv::SymbolRecordKind::RegRelativeSym);
      if (!read_sym(sym, x)) return false;
      out = {x.Name, x.Type.getIndex(), loc_reg_rel, static_cast<uint16_t>(x.Register),
             static_cast<int32_t>(x.Offset)};
      return true;
    }
    case SK::S_BPREL32: {
      cv::BPRelativeSym x(cv::SymbolRecordKind::BPRelativeSym);
      if (!read_sym(sym, x)) return false;
      out = {x.Name, x.Type.getIndex(), loc_reg_rel, frame_base, x.Offset};
      return true;
    }
    case SK::S_REGISTER: {
      cv::RegisterSym x(cv::SymbolRecordKind::RegisterSym);
      if (!read_sym(sym, x)) return false;
      out = {x.Name, x.Index.getIndex(), loc_enregistered, static_cast<uint16_t>(x.Register), 0};
      return true;
    }
    default:
      return false;
  }
}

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

ModuleData* PdbModel::Impl::module(uint32_t index) {
  if (index >= modules.size()) return nullptr;
  ModuleData& m = modules[index];
  // The faces go on to the next module and seldom come back: the one they leave keeps its
  // records, its pages go now rather than when it is dropped.
  if (!loaded_modules.empty() && loaded_modules.back() != index)
    pages.release_stream(*file, modules[loaded_modules.back()].stream);
  if (m.loaded) {
    auto it = std::find(loaded_modules.begin(), loaded_modules.end(), index);
    if (it + 1 != loaded_modules.end()) std::rotate(it, it + 1, loaded_modules.end());
    return &m;
  }
  // the module used longest ago goes first: its records' room serves this one
  if (loaded_modules.size() >= loaded_modules_kept) {
    drop_module(modules[loaded_modules.front()]);
    loaded_modules.erase(loaded_modules.begin());
  }
  load_module(m);
  loaded_modules.push_back(index);
  return &m;
}

ModuleData* PdbModel::Impl::module_facts(uint32_t index) {
  if (index < modules.size() && modules[index].read_once) return &modules[index];
  return module(index);
}

bool PdbModel::Impl::open_module_stream(ModuleData& m) {
  if (m.debug) return true;
  if (m.stream == 0xFFFF) return false;
  const std::string damaged = "module " + m.name + " (its symbol stream is damaged)";
  // LLVM would read a stream the directory sizes wrongly through a null block list
  if (!stream_is_readable(*file, m.stream)) {
    leave_out(damaged);
    return false;
  }
  // The copies of this stream go with it (the file's allocator would keep them to the end).
  auto copies = std::make_unique<llvm::BumpPtrAllocator>();
  auto stream = llvm::msf::MappedBlockStream::createIndexedStream(file->getMsfLayout(), file->getMsfBuffer(),
                                                                  m.stream, *copies);
  auto debug = std::make_unique<llvm::pdb::ModuleDebugStreamRef>(m.descriptor, std::move(stream));
  if (auto err = debug->reload()) {
    llvm::consumeError(std::move(err));
    leave_out(damaged);
    return false;
  }
  m.copies = std::move(copies);
  m.debug = std::move(debug);
  const auto& symbols = m.debug->getSymbolArray().getUnderlyingStream();
  m.symbol_bytes.map(*file, m.stream, static_cast<uint32_t>(symbols.getLength()));
  return true;
}

void PdbModel::Impl::close_module_stream(ModuleData& m) {
  if (!m.debug) return;
  m.symbol_bytes = BlockView();
  m.debug.reset();
  m.copies.reset();
  pages.release_stream(*file, m.stream);
}

void PdbModel::Impl::drop_module(ModuleData& m) {
  m.loaded = false;
  spare_records = std::move(m.records);
  close_module_stream(m);
}

bool PdbModel::Impl::load_module(ModuleData& m) {
  m.loaded = true;
  m.read_once = true;
  if (!open_module_stream(m)) return false;
  std::vector<uint32_t> stack;
  std::vector<uint32_t> variables;  // the S_LOCAL and classic records that may be twins
  const std::string open_scope = "the end of a scope of module " + m.name +
                                 " (a procedure begins, or the module ends, while it is open)";
  size_t inline_sites = 0;
  // The room of the module dropped last, already resident: the modules read one after another
  // are often of one size, and fresh room costs a page fault per page on every load.
  m.records = std::move(spare_records);
  spare_records = std::vector<ModRecord>();
  m.records.clear();
  m.records.reserve(m.record_count);
  const size_t room = m.records.capacity();
  const auto& array = m.debug->getSymbolArray();
  const uint32_t length = array.getUnderlyingStream().getLength();
  // The records straight from the mapped blocks, through the stream where one crosses a block;
  // a record that cannot be read ends the walk, and the rest of the module is left out.
  for (uint32_t offset = array.skew(); offset < length;) {
    cv::CVSymbol sym;
    if (auto bytes = m.symbol_bytes.record(offset); !bytes.empty()) {
      sym = cv::CVSymbol(bytes);
      // each record's length says where the next one is: the walk waits on every read
      __builtin_prefetch(bytes.data() + 512);
    } else {
      auto it = array.at(offset);
      if (it == array.end()) {
        leave_out("the symbols of module " + m.name + " after a damaged record");
        break;
      }
      sym = *it;
    }
    ModRecord r;
    r.offset = offset;
    offset += sym.length();
    r.kind = static_cast<uint16_t>(sym.kind());
    if (!is_known_symbol_kind(r.kind)) undecodable_symbols[static_cast<uint32_t>(&m - modules.data())].insert(r.offset);
    uint32_t index = static_cast<uint32_t>(m.records.size());
    // Procedures lie at module level: one inside a scope says that scope lost its end (a
    // record before it swallowed the S_END), and the scope ends here instead of taking in
    // every procedure after it.
    if (is_procedure(r.kind) && !stack.empty()) {
      for (uint32_t open : stack) m.records[open].end = index;
      stack.clear();
      inline_sites = 0;
      leave_out(open_scope);
    }
    r.parent = stack.empty() ? -1 : static_cast<int32_t>(stack.back());
    r.in_inline_site = inline_sites > 0;
    if (closes_scope(r.kind)) {
      if (!stack.empty()) {
        ModRecord& open = m.records[stack.back()];
        open.end = index;
        if (is_inline_site(open.kind)) --inline_sites;
        stack.pop_back();
      }
    } else if (opens_scope(r.kind) && stack.size() < max_scope_depth) {
      stack.push_back(index);
      if (is_inline_site(r.kind)) ++inline_sites;
    }
    if (static_cast<SK>(r.kind) == SK::S_FRAMEPROC && r.parent >= 0) {
      ModRecord& p = m.records[r.parent];
      if (is_procedure(p.kind) && p.aux == none) p.aux = index;
    } else if (static_cast<SK>(r.kind) == SK::S_COMPILE3 && !m.compile.present) {
      cv::Compile3Sym c(cv::SymbolRecordKind::Compile3Sym);
      if (read_sym(sym, c)) note_compile(c, m.compile);
    } else if (static_cast<SK>(r.kind) == SK::S_COMPILE2 && !m.compile.present) {
      cv::Compile2Sym c(cv::SymbolRecordKind::Compile2Sym);
      if (read_sym(sym, c)) note_compile(c, m.compile);
    } else if (static_cast<SK>(r.kind) == SK::S_BUILDINFO && m.build_info == 0) {
      cv::BuildInfoSym b(cv::SymbolRecordKind::BuildInfoSym);
      if (read_sym(sym, b)) m.build_info = b.BuildId.getIndex();
    }
    if ((static_cast<SK>(r.kind) == SK::S_LOCAL || is_register_relative(r.kind)) && r.parent >= 0 &&
        !r.in_inline_site)
      variables.push_back(index);
    m.records.push_back(r);
  }
  // no room left over from growth; read again, the module makes room for as many at once
  if (m.records.capacity() != room) m.records.shrink_to_fit();
  m.record_count = m.records.size();
  for (uint32_t open : stack) m.records[open].end = static_cast<uint32_t>(m.records.size());
  if (!stack.empty()) leave_out(open_scope);
  pair_twins(m, variables);
  return true;
}

// Visual Studio 2015 and later write each parameter and local twice in its scope: an S_LOCAL
// with its live ranges and the classic S_BPREL32 / S_REGREL32 / S_REGISTER. Twins are records of
// one name in the same immediate scope, the k-th S_LOCAL of a name with the k-th classic record
// of that name; the pair is one variable (see decode_module_record and module_record_tag).
void PdbModel::Impl::pair_twins(ModuleData& m, const std::vector<uint32_t>& candidates) {
  bool locals = false, classics = false;
  for (uint32_t j : candidates) (is_register_relative(m.records[j].kind) ? classics : locals) = true;
  if (!locals || !classics) return;  // clang writes no classic records: nothing to read
  struct Named {
    int32_t scope;
    std::string_view name;
    uint32_t record;
    bool classic;
  };
  std::vector<Named> named;
  named.reserve(candidates.size());
  for (uint32_t j : candidates) {
    const cv::CVSymbol sym = module_sym(m, j);
    bool classic = is_register_relative(m.records[j].kind);
    ClassicLocal c;
    cv::LocalSym l(cv::SymbolRecordKind::LocalSym);
    if (classic ? !read_classic(sym, 0, c) : !read_sym(sym, l)) continue;
    named.push_back({m.records[j].parent, classic ? c.name : std::string_view(l.Name), j, classic});
  }
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    return std::tie(a.scope, a.name, a.record) < std::tie(b.scope, b.name, b.record);
  });
  std::vector<uint32_t> local_list, classic_list;
  for (size_t i = 0; i < named.size();) {
    size_t e = i;
    local_list.clear();
    classic_list.clear();
    for (; e < named.size() && named[e].scope == named[i].scope && named[e].name == named[i].name; ++e)
      (named[e].classic ? classic_list : local_list).push_back(named[e].record);
    for (size_t k = 0; k < local_list.size() && k < classic_list.size(); ++k) {
      m.records[local_list[k]].aux = classic_list[k];
      m.records[classic_list[k]].aux = local_list[k];
    }
    i = e;
  }
}

uint32_t PdbModel::Impl::code_size(uint32_t module, uint32_t record, uint16_t section, uint32_t offset,
                                   uint32_t size) {
  // a length past the end of its section is not believed: a face would clear all the code after
  // the procedure to make room for it
  if (section == 0 || section > section_rvas.size() || uint64_t{offset} + size <= section_rvas[section - 1].second)
    return size;
  overlong_code.insert(uint64_t{module} << 32 | modules[module].records[record].offset);
  return 0;
}

uint32_t PdbModel::Impl::module_record_id(uint32_t module, uint32_t record) const {
  return ids.module_base[module] + modules[module].records[record].offset / 4;
}

cv::CVSymbol PdbModel::Impl::module_sym(const ModuleData& m, uint32_t record) const {
  if (!m.debug || record >= m.records.size()) return {};
  auto bytes = m.symbol_bytes.record(m.records[record].offset);
  if (!bytes.empty()) return cv::CVSymbol(bytes);
  return symbol_at(m.debug->getSymbolArray(), m.records[record].offset);
}

uint32_t PdbModel::Impl::scope_id(uint32_t module, int32_t record) const {
  return record < 0 ? ids.compiland_base + module : module_record_id(module, record);
}

uint8_t PdbModel::Impl::module_record_tag(const ModuleData& m, uint32_t record) const {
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

bool PdbModel::Impl::find_module_record(uint32_t id, uint32_t& module_index, uint32_t& record,
                                        int& debug_point) {
  auto it = std::upper_bound(ids.module_base.begin(), ids.module_base.end(), id);
  if (it == ids.module_base.begin()) return false;
  module_index = static_cast<uint32_t>(it - ids.module_base.begin() - 1);
  if (module_index >= modules.size()) return false;
  ModuleData* m = module(module_index);
  uint32_t slot = id - ids.module_base[module_index];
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

uint32_t PdbModel::Impl::procedure_type(uint16_t kind, uint32_t function_type) const {
  switch (static_cast<SK>(kind)) {
    case SK::S_GPROC32_ID: case SK::S_LPROC32_ID: case SK::S_LPROC32_DPC_ID: {
      ByteReader r(ipi.content(function_type));
      uint32_t scope, type;
      uint16_t k = ipi.kind(function_type);
      if ((k == 0x1601 || k == 0x1602) && r.u32(scope) && r.u32(type)) return type;
      return 0;
    }
    default:
      return function_type;
  }
}

void PdbModel::Impl::apply_method_attributes(uint32_t class_type, uint32_t function_type,
                                             std::string_view name, Symbol& s) {
  uint32_t cls = strip_modifiers(class_type);
  std::string_view method = unqualified_name(name);
  uint32_t fn = resolve(function_type);
  auto members = members_of(cls);
  for (const Member& m : *members) {
    if (m.kind != MemberKind::method || m.name != method || resolve(m.type) != fn) continue;
    if (uint8_t a = member_access(m.attributes)) {
      s.access = a;
      s.set(Prop::access);
    }
    set_method_kind(m, s);
    return;
  }
}

bool PdbModel::Impl::decode_compiland(uint32_t index, Symbol& s) {
  ModuleData* m = module_facts(index);
  if (!m) return false;
  s.id = ids.compiland_base + index;
  s.tag = tag_compiland;
  s.name = m->name;
  s.set(Prop::name);
  s.library_name = m->obj_name;
  s.set(Prop::libraryName);
  s.object_file_name = m->obj_name;
  s.set(Prop::objectFileName);
  s.set_lexical_parent(ids.exe);
  s.set_flag(Prop::editAndContinueEnabled, m->compile.edit_and_continue);
  std::string source;
  if (m->source_file_ni) source = string_at(m->source_file_ni);
  if (source.empty() && m->build_info && ipi.kind(m->build_info) == 0x1603) {
    // LF_BUILDINFO: current directory, build tool, source file, ...
    ByteReader r(ipi.content(m->build_info));
    uint16_t count;
    std::vector<uint32_t> args;
    if (r.u16(count)) {
      for (uint16_t i = 0; i < count && i < 8; ++i) {
        uint32_t a;
        if (!r.u32(a)) break;
        args.push_back(a);
      }
    }
    auto text = [&](uint32_t id) -> std::string {
      if (ipi.kind(id) != 0x1605) return {};
      ByteReader t(ipi.content(id));
      uint32_t sub;
      std::string_view str;
      if (!t.u32(sub) || !t.cstring(str)) return {};
      return std::string(str);
    };
    if (args.size() > 2) {
      std::string dir = text(args[0]);
      source = text(args[2]);
      bool absolute = !source.empty() &&
                      (source[0] == '/' || source[0] == '\\' || (source.size() > 1 && source[1] == ':'));
      if (!source.empty() && !absolute && !dir.empty()) {
        char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
        source = dir + sep + source;
      }
    }
  }
  if (!source.empty()) {
    s.source_file_name = source;
    s.set(Prop::sourceFileName);
  }
  return true;
}

bool PdbModel::Impl::decode_details(uint32_t index, Symbol& s) {
  ModuleData* m = module_facts(index);
  if (!m || !m->compile.present) return false;
  s.id = ids.details_base + index;
  s.tag = tag_compiland_details;
  s.set_lexical_parent(ids.compiland_base + index);
  s.platform = m->compile.machine;
  s.set(Prop::platform);
  s.language = m->compile.language;
  s.set(Prop::language);
  s.set_flag(Prop::editAndContinueEnabled, m->compile.edit_and_continue);
  for (int i = 0; i < 3; ++i) {
    s.front_end[i] = m->compile.front_end[i];
    s.back_end[i] = m->compile.back_end[i];
  }
  s.set(Prop::frontEndMajor);
  s.set(Prop::frontEndMinor);
  s.set(Prop::frontEndBuild);
  s.set(Prop::backEndMajor);
  s.set(Prop::backEndMinor);
  s.set(Prop::backEndBuild);
  return true;
}

bool PdbModel::Impl::decode_module_record(uint32_t module_index, uint32_t record, Symbol& s) {
  if (read_module_record(module_index, record, s)) return true;
  const ModuleData& m = modules[module_index];
  if (module_record_tag(m, record) != 0) undecodable_symbols[module_index].insert(m.records[record].offset);
  return false;
}

bool PdbModel::Impl::read_module_record(uint32_t module_index, uint32_t record, Symbol& s) {
  ModuleData& m = modules[module_index];
  const ModRecord& r = m.records[record];
  s.id = module_record_id(module_index, record);
  uint32_t parent = scope_id(module_index, r.parent);
  auto set_name = [&](std::string_view name) {
    s.name.assign(name);
    s.set(Prop::name);
  };
  auto static_address = [&](uint16_t segment, uint32_t off) {
    s.set_address(segment, off, rva_of(segment, off));
    s.location_type = loc_static;
    s.set(Prop::locationType);
  };
  // The procedure a record belongs to (the nearest enclosing one).
  auto enclosing_procedure = [&]() -> int32_t {
    int32_t p = r.parent;
    for (int guard = 0; p >= 0 && guard < 4096; ++guard) {
      if (is_procedure(m.records[p].kind)) return p;
      p = m.records[p].parent;
    }
    return -1;
  };
  s.set_lexical_parent(parent);

  if (is_procedure(r.kind)) {
    cv::ProcSym p(cv::SymbolRecordKind::ProcSym);
    if (!read_sym(module_sym(m, record), p)) return false;
    s.tag = tag_function;
    set_name(p.Name);
    static_address(p.Segment, p.CodeOffset);
    s.length = code_size(module_index, record, p.Segment, p.CodeOffset, p.CodeSize);
    s.set(Prop::length);
    uint32_t fn = procedure_type(r.kind, p.FunctionType.getIndex());
    s.set_type(type_ref(fn));
    s.set_flag(Prop::constType, false);
    s.set_flag(Prop::volatileType, false);
    s.set_flag(Prop::unalignedType, false);
    s.set_flag(Prop::virtual_, false);
    s.set_flag(Prop::intro, false);
    s.set_flag(Prop::pure, false);
    s.set_flag(Prop::isStatic, is_local_procedure(r.kind));
    uint32_t cls = 0;
    uint32_t resolved = resolve(fn);
    if (tpi.kind(resolved) == 0x1009) {
      ByteReader rd(tpi.content(resolved));
      uint32_t rv;
      if (rd.u32(rv) && rd.u32(cls)) cls = type_ref(cls);
    }
    if (cls) {
      s.set_class_parent(cls);
      apply_method_attributes(cls, fn, p.Name, s);
    }
    return true;
  }

  switch (static_cast<SK>(r.kind)) {
    case SK::S_THUNK32: {
      cv::Thunk32Sym t(cv::SymbolRecordKind::Thunk32Sym);
      if (!read_sym(module_sym(m, record), t)) return false;
      s.tag = tag_thunk;
      set_name(t.Name);
      static_address(t.Segment, t.Offset);
      s.length = t.Length;
      s.set(Prop::length);
      s.thunk_ordinal = static_cast<uint8_t>(t.Thunk);
      s.set(Prop::thunkOrdinal);
      for (Prop f : {Prop::constType, Prop::volatileType, Prop::unalignedType, Prop::virtual_,
                     Prop::intro, Prop::pure, Prop::isStatic})
        s.set_flag(f, false);
      return true;
    }
    case SK::S_TRAMPOLINE: {
      cv::TrampolineSym t(cv::SymbolRecordKind::TrampolineSym);
      if (!read_sym(module_sym(m, record), t)) return false;
      s.tag = tag_thunk;
      static_address(t.ThunkSection, t.ThunkOffset);
      s.length = t.Size;
      s.set(Prop::length);
      s.thunk_ordinal = static_cast<uint16_t>(t.Type) == 1 ? 6 : 5;
      s.set(Prop::thunkOrdinal);
      s.target_section = t.TargetSection;
      s.target_offset = t.TargetOffset;
      s.set(Prop::targetSection);
      s.set(Prop::targetOffset);
      if (auto target = rva_of(t.TargetSection, t.TargetOffset)) {
        s.target_rva = *target;
        s.set(Prop::targetRelativeVirtualAddress);
        s.set(Prop::targetVirtualAddress);
      }
      for (Prop f : {Prop::constType, Prop::volatileType, Prop::unalignedType, Prop::virtual_,
                     Prop::intro, Prop::pure, Prop::isStatic})
        s.set_flag(f, false);
      return true;
    }
    case SK::S_BLOCK32: {
      cv::BlockSym b(cv::SymbolRecordKind::BlockSym);
      if (!read_sym(module_sym(m, record), b)) return false;
      s.tag = tag_block;
      set_name(b.Name);
      static_address(b.Segment, b.CodeOffset);
      s.length = code_size(module_index, record, b.Segment, b.CodeOffset, b.CodeSize);
      s.set(Prop::length);
      return true;
    }
    case SK::S_LABEL32: {
      cv::LabelSym l(cv::SymbolRecordKind::LabelSym);
      if (!read_sym(module_sym(m, record), l)) return false;
      s.tag = tag_label;
      set_name(l.Name);
      static_address(l.Segment, l.CodeOffset);
      return true;
    }
    case SK::S_LDATA32: case SK::S_GDATA32: case SK::S_LTHREAD32: case SK::S_GTHREAD32: {
      if (!decode_data(r.kind, module_sym(m, record), s)) return false;
      if (r.parent >= 0 && s.data_kind == data_file_static) s.data_kind = data_static_local;
      s.id = module_record_id(module_index, record);
      s.set_lexical_parent(parent);
      return true;
    }
    case SK::S_CONSTANT:
      if (!decode_constant(module_sym(m, record), s)) return false;
      s.id = module_record_id(module_index, record);
      s.set_lexical_parent(parent);
      return true;
    case SK::S_UDT:
      if (!decode_typedef(module_sym(m, record), s)) return false;
      s.id = module_record_id(module_index, record);
      s.set_lexical_parent(parent);
      return true;
    default:
      break;
  }

  // Locals and parameters.
  s.tag = tag_data;
  s.set_flag(Prop::constType, false);
  s.set_flag(Prop::volatileType, false);
  s.set_flag(Prop::unalignedType, false);
  s.set_flag(Prop::compilerGenerated, false);
  s.set_flag(Prop::addressTaken, false);
  s.data_kind = data_local;
  s.set(Prop::dataKind);
  int32_t proc = enclosing_procedure();
  const ProcedureFacts& facts = procedure_facts(module_index, proc);
  const uint32_t fn_type = facts.function_type;
  const bool member = facts.member;
  auto frame_register = [&](bool param) -> uint16_t {
    if (facts.has_frame) return param ? facts.param_frame : facts.local_frame;
    return identity.machine == 0x8664 ? reg_rbp : reg_ebp;
  };

  uint16_t frame_base = identity.machine == 0x8664 ? reg_rbp : reg_ebp;
  auto set_location = [&](uint8_t location, uint16_t reg, int32_t offset) {
    s.location_type = location;
    s.set(Prop::locationType);
    if (location != loc_reg_rel && location != loc_enregistered) return;
    s.register_id = reg;
    s.set(Prop::registerId);
    if (location != loc_reg_rel) return;
    s.offset = offset;
    s.set(Prop::offset);
  };

  if (static_cast<SK>(r.kind) == SK::S_LOCAL) {
    cv::LocalSym l(cv::SymbolRecordKind::LocalSym);
    if (!read_sym(module_sym(m, record), l)) return false;
    set_name(l.Name);
    s.set_type(type_ref(l.Type.getIndex()));
    bool param = (static_cast<uint16_t>(l.Flags) & 0x0001) != 0;
    if (param) s.data_kind = member && l.Name == "this" ? data_object_ptr : data_param;
    // With a classic twin, the twin's place: it holds over the whole scope, where the first
    // live range of a parameter is typically the one instruction before the frame exists.
    ClassicLocal twin;
    if (r.aux != none && read_classic(module_sym(m, r.aux), frame_base, twin)) {
      set_location(twin.location, twin.register_id, twin.offset);
      return true;
    }
    // Alone, of the ranges that hold the whole variable, the one that holds over the scope: the
    // full-scope one, else the first register or register-relative range covering the scope's
    // code, else the first of them listed (a variable the optimiser moves about); else the
    // first register of a split variable.
    CodeSpan span;
    bool has_span = false;
    if (r.parent >= 0 && is_procedure(m.records[r.parent].kind)) {
      // the enclosing procedure is the parent itself
      has_span = facts.has_span;
      span = facts.span;
    } else if (r.parent >= 0 && static_cast<SK>(m.records[r.parent].kind) == SK::S_BLOCK32) {
      cv::BlockSym b(cv::SymbolRecordKind::BlockSym);
      if ((has_span = read_sym(module_sym(m, r.parent), b)))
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
    for (uint32_t j = record + 1; j < m.records.size() && is_defrange(m.records[j].kind) &&
                                  full_scope.location == loc_null; ++j) {
      const cv::CVSymbol d = module_sym(m, j);
      switch (static_cast<SK>(m.records[j].kind)) {
        case SK::S_DEFRANGE_FRAMEPOINTER_REL_FULL_SCOPE: {
          cv::DefRangeFramePointerRelFullScopeSym f(
              cv::SymbolRecordKind::DefRangeFramePointerRelFullScopeSym);
          if (read_sym(d, f)) full_scope = {loc_reg_rel, frame_register(param), f.Offset};
          break;
        }
        case SK::S_DEFRANGE_FRAMEPOINTER_REL: {
          cv::DefRangeFramePointerRelSym f(cv::SymbolRecordKind::DefRangeFramePointerRelSym);
          if (read_sym(d, f)) note({loc_reg_rel, frame_register(param), f.Hdr.Offset}, f.Range, f.Gaps);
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
      set_location(p.location, p.reg, p.offset);
      return true;
    }
    set_location(loc_null, 0, 0);
    return true;
  }

  ClassicLocal c;
  if (!is_register_relative(r.kind) || !read_classic(module_sym(m, record), frame_base, c)) return false;
  set_name(c.name);
  s.set_type(type_ref(c.type));
  set_location(c.location, c.register_id, c.offset);
  // Parameters are the first records of their procedure, as many as its type has arguments
  // ("this" of a member function not counted: it is the object pointer).
  if (proc >= 0 && r.parent == proc) {
    if (member && c.name == "this") {
      s.data_kind = data_object_ptr;
    } else {
      size_t params = 0;
      for (uint32_t a : argument_types(resolve(fn_type)))
        if (a != 0) ++params;
      size_t before = 0;
      for (uint32_t j = proc + 1; j < record && before < params; ++j) {
        const ModRecord& sib = m.records[j];
        if (sib.parent != proc || !is_register_relative(sib.kind)) continue;
        ClassicLocal other;
        bool named = read_classic(module_sym(m, j), frame_base, other);
        if (member && named && other.name == "this") continue;
        ++before;
      }
      if (before < params) s.data_kind = data_param;
    }
  }
  return true;
}

const ProcedureFacts& PdbModel::Impl::procedure_facts(uint32_t module_index, int32_t proc) {
  ProcedureFacts& f = last_procedure;
  if (f.module == module_index && f.record == proc) return f;
  f = ProcedureFacts();
  f.module = module_index;
  f.record = proc;
  if (proc < 0) return f;
  const ModuleData& m = modules[module_index];
  cv::ProcSym p(cv::SymbolRecordKind::ProcSym);
  if ((f.has_span = read_sym(module_sym(m, proc), p))) {
    f.function_type = procedure_type(m.records[proc].kind, p.FunctionType.getIndex());
    uint32_t resolved = resolve(f.function_type);
    if (tpi.kind(resolved) == 0x1009) {
      ByteReader rd(tpi.content(resolved));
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
        ci.present ? ci.machine : (identity.machine == 0x8664 ? 0xD0 : 0x03));
    cv::FrameProcSym frame(cv::SymbolRecordKind::FrameProcSym);
    if ((f.has_frame = read_sym(module_sym(m, m.records[proc].aux), frame))) {
      f.param_frame = static_cast<uint16_t>(frame.getParamFramePtrReg(cpu));
      f.local_frame = static_cast<uint16_t>(frame.getLocalFramePtrReg(cpu));
    }
  }
  return f;
}

bool PdbModel::Impl::decode_debug_point(uint32_t module_index, uint32_t record, int point, Symbol& s) {
  ModuleData& m = modules[module_index];
  cv::ProcSym p(cv::SymbolRecordKind::ProcSym);
  if (!read_sym(module_sym(m, record), p)) return false;
  s.id = module_record_id(module_index, record) + point;
  s.tag = point == 1 ? tag_func_debug_start : tag_func_debug_end;
  s.set_lexical_parent(module_record_id(module_index, record));
  uint32_t off = p.CodeOffset + (point == 1 ? p.DbgStart : p.DbgEnd);
  s.set_address(p.Segment, off, rva_of(p.Segment, off));
  s.location_type = loc_static;
  s.set(Prop::locationType);
  s.set_flag(Prop::isStatic, is_local_procedure(m.records[record].kind));
  return true;
}

std::vector<uint32_t> PdbModel::Impl::scope_children(uint32_t module_index, int32_t record, uint8_t tag) {
  std::vector<uint32_t> out;
  ModuleData* m = module(module_index);
  if (!m) return out;
  uint32_t begin = record < 0 ? 0 : static_cast<uint32_t>(record) + 1;
  uint32_t end = record < 0 ? static_cast<uint32_t>(m->records.size())
                            : std::min<uint32_t>(m->records[record].end, m->records.size());
  if (record < 0 && m->compile.present && (tag == tag_null || tag == tag_compiland_details))
    out.push_back(ids.details_base + module_index);
  if (last_scope.module != module_index || last_scope.record != record) {
    last_scope.module = module_index;
    last_scope.record = record;
    last_scope.children.clear();
    for (uint32_t j = begin; j < end; ++j) {
      const ModRecord& r = m->records[j];
      if (r.parent != record) continue;
      if (uint8_t t = module_record_tag(*m, j)) last_scope.children.emplace_back(t, module_record_id(module_index, j));
      // what a nested scope holds belongs to it: go on after its end
      if (opens_scope(r.kind) && r.end > j && r.end < end) j = r.end;
    }
  }
  for (const auto& [t, id] : last_scope.children)
    if (tag == tag_null || tag == t) out.push_back(id);
  // Only the debug points need the procedure's facts: a walk for blocks or data reads none.
  const bool points_wanted = tag == tag_null || tag == tag_func_debug_start || tag == tag_func_debug_end;
  if (points_wanted && record >= 0 && is_procedure(m->records[record].kind)) {
    if (procedure_facts(module_index, record).debug_points) {
      uint32_t id = module_record_id(module_index, record);
      if (tag == tag_null || tag == tag_func_debug_start) out.push_back(id + 1);
      if (tag == tag_null || tag == tag_func_debug_end) out.push_back(id + 2);
    }
  }
  return out;
}

}  // namespace zelk::pdb
