// Reading a module's symbol stream into its scope tree, and keeping the few modules in use.
#include "model/modules/module_symbols.h"

#include <algorithm>
#include <tuple>

#include <llvm/DebugInfo/CodeView/SymbolRecord.h>
#include <llvm/DebugInfo/MSF/MappedBlockStream.h>
#include <llvm/DebugInfo/PDB/Native/ModuleDebugStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/Support/Allocator.h>

#include "model/base/damage.h"
#include "model/base/read_sym.h"
#include "model/dbi/dbi_reader.h"
#include "model/modules/classic_locals.h"
#include "model/modules/symbol_kinds.h"
#include "model/msf/msf_file.h"
#include "model/msf/stream_checks.h"
#include "model/types/record_kinds.h"

namespace zelk::pdb {

namespace cv = llvm::codeview;

namespace {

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

}  // namespace

ModuleData::ModuleData() = default;
ModuleData::~ModuleData() = default;
ModuleData::ModuleData(ModuleData&&) noexcept = default;
ModuleData& ModuleData::operator=(ModuleData&&) noexcept = default;

ModuleSymbols::ModuleSymbols(const Readers& r)
    : msf_(r.msf), dbi_(r.dbi), sections_(r.sections), types_(r.types), records_(r.records), strings_(r.strings),
      identity_(r.identity), ids_(r.ids), damage_(r.damage) {}
ModuleSymbols::~ModuleSymbols() = default;

void ModuleSymbols::read() {
  const std::vector<ModuleInfo>& infos = dbi_.modules();
  modules_.resize(infos.size());
  for (size_t i = 0; i < infos.size(); ++i) modules_[i].info = &infos[i];
}

const std::string& ModuleSymbols::name(uint32_t module) const { return modules_[module].info->name; }

uint32_t ModuleSymbols::stream_size(uint32_t module) const { return modules_[module].info->stream_size; }

const llvm::pdb::ModuleDebugStreamRef* ModuleSymbols::open_stream(uint32_t module) {
  ModuleData& m = modules_[module];
  if (opened_for_others_ != module) {
    uint32_t before = opened_for_others_;
    opened_for_others_ = module;
    if (before != none && !modules_[before].loaded) close_module_stream(modules_[before]);
  }
  return open_module_stream(m) ? m.debug.get() : nullptr;
}

ModuleData* ModuleSymbols::module(uint32_t index) {
  if (index >= modules_.size()) return nullptr;
  ModuleData& m = modules_[index];
  // The faces go on to the next module and seldom come back: the one they leave keeps its
  // records, its pages go now rather than when it is dropped.
  if (!loaded_modules_.empty() && loaded_modules_.back() != index)
    msf_.pages().release_stream(msf_.file(), modules_[loaded_modules_.back()].info->stream);
  if (m.loaded) {
    auto it = std::find(loaded_modules_.begin(), loaded_modules_.end(), index);
    if (it + 1 != loaded_modules_.end()) std::rotate(it, it + 1, loaded_modules_.end());
    return &m;
  }
  // the module used longest ago goes first: its records' room serves this one
  if (loaded_modules_.size() >= loaded_modules_kept) {
    drop_module(modules_[loaded_modules_.front()]);
    loaded_modules_.erase(loaded_modules_.begin());
  }
  load_module(m);
  loaded_modules_.push_back(index);
  return &m;
}

ModuleData* ModuleSymbols::module_facts(uint32_t index) {
  if (index < modules_.size() && modules_[index].read_once) return &modules_[index];
  return module(index);
}

bool ModuleSymbols::open_module_stream(ModuleData& m) {
  if (m.debug) return true;
  if (m.info->stream == 0xFFFF) return false;
  llvm::pdb::PDBFile& file = msf_.file();
  const std::string damaged = "module " + m.info->name + " (its symbol stream is damaged)";
  // LLVM would read a stream the directory sizes wrongly through a null block list
  if (!stream_is_readable(file, m.info->stream)) {
    damage_.leave_out(damaged);
    return false;
  }
  // The copies of this stream go with it (the file's allocator would keep them to the end).
  auto copies = std::make_unique<llvm::BumpPtrAllocator>();
  auto stream =
      llvm::msf::MappedBlockStream::createIndexedStream(file.getMsfLayout(), file.getMsfBuffer(), m.info->stream, *copies);
  auto debug = std::make_unique<llvm::pdb::ModuleDebugStreamRef>(m.info->descriptor, std::move(stream));
  if (auto err = debug->reload()) {
    llvm::consumeError(std::move(err));
    damage_.leave_out(damaged);
    return false;
  }
  m.copies = std::move(copies);
  m.debug = std::move(debug);
  const auto& symbols = m.debug->getSymbolArray().getUnderlyingStream();
  m.symbol_bytes.map(file, m.info->stream, static_cast<uint32_t>(symbols.getLength()));
  return true;
}

void ModuleSymbols::close_module_stream(ModuleData& m) {
  if (!m.debug) return;
  m.symbol_bytes = BlockView();
  m.debug.reset();
  m.copies.reset();
  msf_.pages().release_stream(msf_.file(), m.info->stream);
}

void ModuleSymbols::drop_module(ModuleData& m) {
  m.loaded = false;
  spare_records_ = std::move(m.records);
  close_module_stream(m);
}

bool ModuleSymbols::load_module(ModuleData& m) {
  const auto module_index = static_cast<uint32_t>(&m - modules_.data());
  m.loaded = true;
  m.read_once = true;
  if (!open_module_stream(m)) return false;
  std::vector<uint32_t> stack;
  std::vector<uint32_t> variables;  // the S_LOCAL and classic records that may be twins
  const std::string open_scope = "the end of a scope of module " + m.info->name +
                                 " (a procedure begins, or the module ends, while it is open)";
  size_t inline_sites = 0;
  // The room of the module dropped last, already resident: the modules_ read one after another
  // are often of one size, and fresh room costs a page fault per page on every load.
  m.records = std::move(spare_records_);
  spare_records_ = std::vector<ModRecord>();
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
        damage_.leave_out("the symbols of module " + m.info->name + " after a damaged record");
        break;
      }
      sym = *it;
    }
    ModRecord r;
    r.offset = offset;
    offset += sym.length();
    r.kind = static_cast<uint16_t>(sym.kind());
    if (!is_known_symbol_kind(r.kind)) damage_.undecodable_symbol(module_index, r.offset);
    uint32_t index = static_cast<uint32_t>(m.records.size());
    // Procedures lie at module level: one inside a scope says that scope lost its end (a
    // record before it swallowed the S_END), and the scope ends here instead of taking in
    // every procedure after it.
    if (is_procedure(r.kind) && !stack.empty()) {
      for (uint32_t open : stack) m.records[open].end = index;
      stack.clear();
      inline_sites = 0;
      damage_.leave_out(open_scope);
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
  if (!stack.empty()) damage_.leave_out(open_scope);
  pair_twins(m, variables);
  return true;
}

// Visual Studio 2015 and later write each parameter and local twice in its scope: an S_LOCAL
// with its live ranges and the classic S_BPREL32 / S_REGREL32 / S_REGISTER. Twins are records of
// one name in the same immediate scope, the k-th S_LOCAL of a name with the k-th classic record
// of that name; the pair is one variable (see decode_local and module_record_tag).
void ModuleSymbols::pair_twins(ModuleData& m, const std::vector<uint32_t>& candidates) {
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
    const cv::CVSymbol record = sym(m, j);
    bool classic = is_register_relative(m.records[j].kind);
    ClassicLocal c;
    cv::LocalSym l(cv::SymbolRecordKind::LocalSym);
    if (classic ? !read_classic(record, 0, c) : !read_sym(record, l)) continue;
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

}  // namespace zelk::pdb
