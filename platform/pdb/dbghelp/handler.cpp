/*
 * Answers symbol, type and line queries by finding the session of a process handle, then a module
 * in it by base or address, and reading that module's PDB model into the caller's structures or
 * callbacks. A session must be initialized and a module loaded before there is anything to query.
 * The session also links calls: set_context picks the scope that enum_symbols lists for base 0,
 * and that listing records parents which get_scope consults first. When find_session fails,
 * functions return with the last error as it stands, except set_context, which sets its own.
 */
#include "dbghelp/handler.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "dbghelp/listing.h"
#include "dbghelp/module_load.h"
#include "dbghelp/session.h"
#include "dbghelp/symbol_info.h"
#include "dbghelp/type_info.h"
#include "dbghelp/type_shape.h"
#include "win32/errors.h"

namespace zelk::dbghelp {
namespace {

// Returns FALSE so that callers can write "return fail(...)". With ERROR_SUCCESS it means a
// refusal without an error, as when a callback stops an enumeration.
BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Resets the last error as well, because lookups or callbacks on the way may have left one, and
// FALSE with no error has a meaning of its own here.
BOOL succeed() {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// A line as SymEnumLines reports it, its source file by its place in the list of names: a large
// PDB has millions of lines in a few thousand files.
struct LineEntry {
  // An index into the names list of enum_lines; 0 is the empty name used for a line whose file is
  // unknown.
  uint32_t file = 0;
  DWORD line = 0;
  DWORD64 address = 0;
};

// Cuts the name to MAX_PATH bytes, which leaves the last element of the field for the terminator.
// Bytes after the terminator are not touched.
void copy_narrow(CHAR (&field)[MAX_PATH + 1], const std::string& narrow) {
  size_t n = std::min<size_t>(narrow.size(), MAX_PATH);
  std::memcpy(field, narrow.data(), n);
  field[n] = '\0';
}

// A filter of SymEnumLines: the whole name or its last component, case ignored.
bool name_filter(LPCSTR filter, const std::string& name) {
  if (!filter || !*filter) return true;
  if (strcasecmp(filter, name.c_str()) == 0) return true;
  size_t cut = name.find_last_of("\\/");
  // "main.cpp" matches "c:\src\Main.cpp", but "src\main.cpp" does not: a partial path is neither
  // the whole name nor the last component.
  return cut != std::string::npos && strcasecmp(filter, name.c_str() + cut + 1) == 0;
}

// Sets the fields common to all tags first, then those that depend on the tag, and the name last.
// SizeOfStruct and MaxNameLen are not assigned here and remain the caller's input.
void fill_symbol(const Module& m, const pdb::Symbol& s, SYMBOL_INFO& info) {
  info.Index = s.id;
  info.Tag = s.tag;
  info.ModBase = m.base;
  // A symbol without an address reports 0; adding the base regardless would make it look like the
  // start of the module.
  info.Address = s.answers(pdb::Prop::relativeVirtualAddress) ? m.base + s.rva : 0;
  info.Scope = s.lexical_parent_id;
  info.TypeIndex = 0;
  info.Size = 0;
  info.Flags = 0;
  info.Value = 0;
  info.Register = 0;
  std::string name = s.name;
  switch (s.tag) {
    case pdb::tag_function:
      // A function gives its own id as its type index, not its type_id, so type queries on that
      // index start at the function symbol.
      info.TypeIndex = s.id;
      info.Size = static_cast<ULONG>(s.length);
      info.Flags = SYMFLAG_FUNCTION;
      break;
    case pdb::tag_thunk:
      info.Size = static_cast<ULONG>(s.length);
      info.Flags = SYMFLAG_THUNK;
      break;
    case pdb::tag_data: {
      // The size of a data symbol comes from its type, not from s.length, and type_shape supplies
      // it together with the id to report.
      const TypeShape type = type_shape(m, s.type_id);
      info.TypeIndex = type.reported;
      info.Size = static_cast<ULONG>(type.size);
      break;
    }
    case pdb::tag_public_symbol:
      if (options() & SYMOPT_UNDNAME) name = public_display_name(name);
      break;
    default:
      break;
  }
  set_symbol_name(info, name);
}

// Keeps the parent each symbol had in this listing for later get_scope calls, replacing the
// previous listing. The session holds the module weakly, so this record does not keep an unloaded
// module alive.
void remember_scope(Session& session, const ModulePtr& m, const std::vector<Listed>& list) {
  session.listed_scope_module = m;
  session.listed_scope_parents.clear();
  for (const Listed& l : list) session.listed_scope_parents.emplace_back(l.index, l.parent);
  // listed_parent searches by bisection and depends on this order.
  std::sort(session.listed_scope_parents.begin(), session.listed_scope_parents.end());
}

// The lexical parent of a symbol of the scope last listed; false for any other symbol.
bool listed_parent(const Session& session, const ModulePtr& m, uint32_t index, ULONG& parent) {
  // Comparing the module object, not its base, stops ids of an old listing from being applied to
  // another module later loaded at the same base.
  if (session.listed_scope_parents.empty() || session.listed_scope_module.lock() != m) return false;
  const auto& parents = session.listed_scope_parents;
  // Paired with 0, the smallest parent, the key sorts no later than any entry with this index.
  // With entries (5,2) and (9,5), a search for 7 lands on (9,5), which the index test below
  // rejects.
  auto it = std::lower_bound(parents.begin(), parents.end(), std::make_pair(index, uint32_t{0}));
  if (it == parents.end() || it->first != index) return false;
  parent = it->second;
  return true;
}

}  // namespace

// invade has no effect here: no module is loaded, so each one needs its own load_module64 call.
BOOL initialize(HANDLE process, LPCSTR search_path, BOOL invade) {
  if (!process) return fail(ERROR_INVALID_HANDLE);
  // A second initialisation of a live handle starts it afresh.
  open_session(process, search_path);
  return succeed();
}

BOOL cleanup(HANDLE process) {
  if (!close_session(process)) return FALSE;
  return succeed();
}

DWORD64 load_module64(HANDLE process, LPCSTR image, DWORD64 base, DWORD size) {
  Session* session = find_session(process);
  if (!session) return 0;
  return load_module(*session, image, base, size);
}

BOOL unload_module64(HANDLE process, DWORD64 base) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  return unload_module(*session, base) ? TRUE : FALSE;
}

BOOL module_info64(HANDLE process, DWORD64 address, PIMAGEHLP_MODULE64 info) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  // A larger structure is accepted, but only the part known here is cleared and filled.
  if (!info || info->SizeOfStruct < sizeof(IMAGEHLP_MODULE64)) return fail(ERROR_INVALID_PARAMETER);
  ModulePtr m;
  // Subtracting the base avoids the overflow that base plus size could have. With base 0x10000000
  // and size 0x2000, 0x10001FFF matches and 0x10002000 does not. A module of size 0 counts as one
  // byte, so its exact base still finds it.
  for (const auto& [base, module] : session->modules)
    if (address >= base && address - base < std::max<uint64_t>(module->size, 1)) m = module;
  if (!m) return fail(ERROR_MOD_NOT_FOUND);
  // Saved because the memset below would wipe the size the caller declared.
  const DWORD size = info->SizeOfStruct;
  std::memset(info, 0, sizeof *info);
  info->SizeOfStruct = size;
  info->BaseOfImage = m->base;
  info->ImageSize = m->size;
  info->SymType = 3;  // SymPdb
  // Text too long for its field is cut, and the result is terminated either way.
  auto copy = [](CHAR* out, size_t room, const std::string& text) {
    std::snprintf(out, room, "%s", text.c_str());
  };
  copy(info->ImageName, sizeof info->ImageName, m->image);
  copy(info->LoadedImageName, sizeof info->LoadedImageName, m->image);
  copy(info->LoadedPdbName, sizeof info->LoadedPdbName, m->pdb_path);
  const pdb::Identity& id = m->model->identity();
  info->PdbSig = id.signature;
  std::memcpy(&info->PdbSig70, id.guid.bytes, sizeof info->PdbSig70);
  // The age an executable records: the DBI stream's, else the info stream's.
  info->PdbAge = id.has_dbi ? id.dbi_age : id.age;
  // These flags are set for every module found, without looking at what its PDB holds.
  info->LineNumbers = info->GlobalSymbols = info->TypeInfo = info->Publics = TRUE;
  return succeed();
}

BOOL enum_symbols(HANDLE process, ULONG64 base, LPCSTR mask, PSYM_ENUMERATESYMBOLS_CALLBACK callback,
                  PVOID context) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  if (!callback) return fail(ERROR_INVALID_PARAMETER);
  if (base == 0) {
    // The locals of the scope SymSetContext selected; none in the global scope.
    ModulePtr m = session->context_module;
    // No selected scope is an empty listing, not an error: the call succeeds without a callback.
    if (!m || session->context_scope == 0) return succeed();
    std::vector<Listed> list = scope_symbols(*m, session->context_scope);
    // Recorded before the callbacks run, so a callback can already ask get_scope about the symbols
    // it is given.
    remember_scope(*session, m, list);
    return report_symbols(list, m->base, mask, callback, context);
  }
  // The shared pointer keeps the module alive for the whole enumeration, even if the callback
  // unloads it.
  ModulePtr m = find_module(*session, base);
  if (!m) return FALSE;
  return report_symbols(module_symbols(*m), m->base, mask, callback, context);
}

BOOL enum_types(HANDLE process, ULONG64 base, PSYM_ENUMERATESYMBOLS_CALLBACK callback, PVOID context) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  if (!callback) return fail(ERROR_INVALID_PARAMETER);
  ModulePtr m = find_module(*session, base);
  if (!m) return FALSE;
  return report_symbols(type_symbols(*m), m->base, nullptr, callback, context);
}

BOOL get_type_info(HANDLE process, DWORD64 base, ULONG type_id, IMAGEHLP_SYMBOL_TYPE_INFO request, PVOID info) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  ModulePtr m = find_module(*session, base);
  if (!m) return FALSE;
  pdb::Symbol s;
  if (!info || type_id == 0 || !m->model->symbol(type_id, s)) return fail(ERROR_INVALID_PARAMETER);
  // Handled apart from the other requests because it reads a range from the caller's structure and
  // writes a list whose length varies.
  if (request == TI_FINDCHILDREN) {
    auto* params = static_cast<TI_FINDCHILDREN_PARAMS*>(info);
    std::vector<uint32_t> children;
    if (!type_children(*m, s, children)) return fail(ERROR_INVALID_PARAMETER);
    // Written as a subtraction so that Start plus Count cannot wrap. With 5 children and Start 3,
    // Count may be at most 2; Start 5 with Count 0 succeeds and writes nothing. ChildId must have
    // room for Count ids.
    if (params->Start > children.size() || params->Count > children.size() - params->Start)
      return fail(ERROR_INVALID_PARAMETER);
    for (ULONG i = 0; i < params->Count; ++i) params->ChildId[i] = children[params->Start + i];
    return succeed();
  }
  TypeInfoAnswer answer;
  // Width 0 marks a request with no fixed answer. It fails like a property the symbol lacks,
  // before anything is written to info.
  if (answer_width(request) == 0 || !type_info_answer(*m, s, request, answer)) return fail(ERROR_INVALID_PARAMETER);
  if (!write_answer(request, answer, info)) return fail(ERROR_NOT_ENOUGH_MEMORY);
  return succeed();
}

// Fills one row per id that exists and passes TagFilter. Rows are packed: a skipped id leaves no
// gap, so row numbers need not equal positions in TypeIds.
BOOL get_type_info_ex(HANDLE process, DWORD64 base, PIMAGEHLP_GET_TYPE_INFO_PARAMS p) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  ModulePtr m = find_module(*session, base);
  if (!m) return FALSE;
  if (!p || p->SizeOfStruct < sizeof(IMAGEHLP_GET_TYPE_INFO_PARAMS) || (p->NumIds && !p->TypeIds) ||
      (p->NumReqs && (!p->ReqKinds || !p->ReqOffsets || !p->ReqSizes)) || (p->NumIds && !p->Buffer))
    return fail(ERROR_INVALID_PARAMETER);
  p->EntriesMatched = 0;
  p->EntriesFilled = 0;
  p->TagsFound = 0;
  // One bit per request, so 3 requests give 7. Shifting a 64-bit value by 64 is undefined, hence
  // the separate case.
  uint64_t all_valid = p->NumReqs >= 64 ? ~uint64_t{0} : (uint64_t{1} << p->NumReqs) - 1;
  auto* rows = static_cast<unsigned char*>(p->Buffer);
  for (ULONG i = 0; i < p->NumIds; ++i) {
    pdb::Symbol s;
    if (p->TypeIds[i] == 0 || !m->model->symbol(p->TypeIds[i], s)) continue;
    // The range test must come first, since a shift by 64 or more is undefined.
    if (s.tag >= 64 || !((p->TagFilter >> s.tag) & 1)) continue;
    ++p->EntriesMatched;
    ULONG row = p->EntriesFilled;
    // Computed in 64 bits so that a large stride cannot wrap. With stride 16 and a buffer of 40
    // bytes, two rows fit and the third would need 48: the call fails with EntriesMatched 3 and
    // EntriesFilled 2, and the two finished rows stand.
    if (p->ReqStride == 0 || (uint64_t(row) + 1) * p->ReqStride > p->BufferSize) {
      p->AllReqsValid = p->EntriesFilled ? all_valid : 0;
      return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    unsigned char* out = rows + size_t(row) * p->ReqStride;
    uint64_t mask = 0;
    ULONG mask_request = p->NumReqs;
    for (ULONG k = 0; k < p->NumReqs; ++k) {
      IMAGEHLP_SYMBOL_TYPE_INFO kind = p->ReqKinds[k];
      size_t width = kind == TI_GTIEX_REQS_VALID ? sizeof(ULONG64) : answer_width(kind);
      // A request of another width than its answer, or outside the row, is not answered.
      if (width == 0 || p->ReqSizes[k] != width || width > p->ReqStride || p->ReqOffsets[k] > p->ReqStride - width)
        continue;
      if (kind == TI_GTIEX_REQS_VALID) {
        // The validity mask is complete only after the other requests are tried, so its place is
        // noted and it is written after the loop. If it is requested more than once, the last
        // usable position gets it.
        mask_request = k;
        continue;
      }
      TypeInfoAnswer answer;
      if (!type_info_answer(*m, s, kind, answer)) continue;
      if (!write_answer(kind, answer, out + p->ReqOffsets[k])) return fail(ERROR_NOT_ENOUGH_MEMORY);
      // The mask has room for 64 requests; later ones are still answered but leave no bit.
      if (k < 64) mask |= uint64_t{1} << k;
    }
    if (mask_request < p->NumReqs) {
      // The mask counts itself as answered: with three requests, the second unanswered and the
      // third being the mask, the value written is binary 101, or 5.
      if (mask_request < 64) mask |= uint64_t{1} << mask_request;
      std::memcpy(out + p->ReqOffsets[mask_request], &mask, sizeof mask);
    }
    if (p->ReqsValid && row < p->NumReqsValid) p->ReqsValid[row] = mask;
    p->TagsFound |= uint64_t{1} << s.tag;
    // A bit survives only if each filled row has it: rows with masks 5 and 7 leave 5.
    all_valid &= mask;
    ++p->EntriesFilled;
  }
  p->AllReqsValid = p->EntriesFilled ? all_valid : 0;
  // Unknown or filtered ids make the call fail although the matching rows are filled; a caller has
  // to read EntriesFilled to use a partial result.
  if (p->EntriesMatched != p->NumIds) return fail(ERROR_INVALID_PARAMETER);
  return succeed();
}

BOOL source_file_checksum(HANDLE process, ULONG64 base, LPCSTR file, DWORD* type, BYTE* checksum, DWORD size,
                          DWORD* written) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  // checksum may be null when size is 0, which asks for the kind alone. Otherwise at most size
  // bytes are copied and written receives that number: a 16-byte checksum with room for 8 reports
  // 8.
  if (!file || !type || !written || (size && !checksum)) return fail(ERROR_INVALID_PARAMETER);
  ModulePtr m = find_module(*session, base);
  if (!m) return FALSE;
  // The name as SymEnumLines gives it; the first file of that name answers.
  for (const pdb::SourceFileInfo& f : m->model->source_files()) {
    // An exact comparison, case included, unlike the filters of enum_lines.
    if (narrow_name(f.name) != file) continue;
    *type = f.checksum_kind;
    *written = static_cast<DWORD>(std::min<std::size_t>(size, f.checksum.size()));
    if (*written) std::memcpy(checksum, f.checksum.data(), *written);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  return fail(ERROR_FILE_NOT_FOUND);
}

BOOL enum_lines(HANDLE process, ULONG64 base, LPCSTR obj, LPCSTR file, PSYM_ENUMLINES_CALLBACK callback,
                PVOID context) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  if (!callback) return fail(ERROR_INVALID_PARAMETER);
  ModulePtr m = find_module(*session, base);
  if (!m) return FALSE;
  pdb::PdbModel& model = *m->model;
  // Each name narrowed once, and the file filter applied once per file.
  std::vector<std::string> names = {std::string()};  // 0: a line of no known file
  std::unordered_map<uint32_t, uint32_t> file_names;  // unique id -> place in names
  // A line of no known file passes only without a file filter, since no filter text equals the
  // empty name.
  std::vector<bool> wanted = {name_filter(file, std::string())};
  for (const pdb::SourceFileInfo& f : model.source_files()) {
    // The first file with a given id is kept. Skipping repeats before either push keeps names and
    // wanted the same length, as one index serves both.
    if (!file_names.emplace(f.unique_id, static_cast<uint32_t>(names.size())).second) continue;
    names.push_back(narrow_name(f.name));
    // The filter sees the full name, while the callback receives the narrowed one.
    wanted.push_back(name_filter(file, f.name));
  }
  // Gathered and reported one compiland at a time: the lines of a whole module would be the
  // largest block of the import, and each compiland's list is complete before its callbacks run.
  std::vector<LineEntry> list;
  for (uint32_t compiland : model.children(model.global_scope_id(), pdb::tag_compiland)) {
    pdb::Symbol c;
    if (!model.symbol(compiland, c)) continue;
    if (!name_filter(obj, c.object_file_name)) continue;
    const std::string obj_name = narrow_name(c.object_file_name);
    list.clear();
    for (const pdb::LineInfo& line : model.lines(compiland, 0)) {
      // A line without an address cannot be reported as a place in the module.
      if (!line.rva) continue;
      auto f = file_names.find(line.file);
      const uint32_t file_name = f == file_names.end() ? 0 : f->second;
      if (!wanted[file_name]) continue;
      list.push_back({file_name, line.line, m->base + *line.rva});
    }
    for (const LineEntry& e : list) {
      // Built anew for each line, so changes a callback makes to it do not reach the next one.
      SRCCODEINFO info{};
      info.SizeOfStruct = sizeof(SRCCODEINFO);
      info.ModBase = m->base;
      copy_narrow(info.Obj, obj_name);
      copy_narrow(info.FileName, names[e.file]);
      info.LineNumber = e.line;
      info.Address = e.address;
      // A callback returning FALSE ends the whole enumeration, later compilands included; the
      // cleared error tells this apart from a failure.
      if (!callback(&info, context)) return fail(ERROR_SUCCESS);
    }
  }
  return succeed();
}

BOOL set_context(HANDLE process, PIMAGEHLP_STACK_FRAME frame) {
  Session* session = find_session(process);
  // Never a refusal with no error: that answer means the context is right.
  if (!session) return fail(ERROR_INVALID_HANDLE);
  if (!frame) return fail(ERROR_INVALID_PARAMETER);
  uint64_t address = frame->InstructionOffset;
  // As documented: the context it already has is refused, with no error.
  if (address == session->context_offset) return fail(ERROR_SUCCESS);
  // Address 0 returns to the global scope, after which enum_symbols with base 0 lists nothing.
  if (address == 0) {
    session->context_offset = 0;
    session->context_module.reset();
    session->context_scope = 0;
    return succeed();
  }
  ModulePtr m = module_at(*session, address);
  if (!m) return fail(ERROR_MOD_NOT_FOUND);
  uint64_t rva = address - m->base;
  // The context is changed only once the module is known, so a failed call leaves the earlier one
  // in force.
  session->context_offset = address;
  session->context_module = m;
  // The scope is looked up as a block. A result of 0, also used for an offset beyond 32 bits,
  // means no scope, though the call still succeeds.
  session->context_scope = rva > 0xFFFFFFFFu ? 0 : m->model->find_symbol_by_rva(uint32_t(rva), pdb::tag_block);
  return succeed();
}

BOOL get_scope(HANDLE process, ULONG64 base, DWORD index, PSYMBOL_INFO symbol) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  ModulePtr m = find_module(*session, base);
  if (!m) return FALSE;
  if (!symbol || index == 0) return fail(ERROR_INVALID_PARAMETER);
  ULONG parent = 0;
  // The parent from the last scope listing takes precedence over the one in the model, so the
  // answer agrees with what enum_symbols just reported.
  if (listed_parent(*session, m, index, parent)) {
    symbol->Scope = parent;
    return succeed();
  }
  pdb::Symbol s;
  if (!m->model->symbol(index, s)) return fail(ERROR_INVALID_PARAMETER);
  symbol->Scope = s.lexical_parent_id;
  return succeed();
}

BOOL from_addr(HANDLE process, DWORD64 address, DWORD64* displacement, PSYMBOL_INFO symbol) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  if (!symbol) return fail(ERROR_INVALID_PARAMETER);
  ModulePtr m = module_at(*session, address);
  if (!m) return fail(ERROR_MOD_NOT_FOUND);
  uint64_t rva = address - m->base;
  pdb::Symbol s;
  // The model takes 32-bit offsets; a larger one becomes id 0, meaning nothing found, instead of
  // being cut down to a wrong address.
  uint32_t id = rva > 0xFFFFFFFFu ? 0 : m->model->find_symbol_by_rva(uint32_t(rva), pdb::tag_null);
  if (!id || !m->model->symbol(id, s)) return fail(ERROR_MOD_NOT_FOUND);
  fill_symbol(*m, s, *symbol);
  // Measured from the address just reported, so Address plus displacement gives back the address
  // asked for.
  if (displacement) *displacement = address - symbol->Address;
  return succeed();
}

BOOL from_name(HANDLE process, LPCSTR name, PSYMBOL_INFO symbol) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  if (!name || !symbol) return fail(ERROR_INVALID_PARAMETER);
  std::string_view wanted = name;
  // Only the part after the first '!' is compared: "app!main" looks for "main" in each module of
  // the session in turn, and the first match answers.
  if (size_t bang = wanted.find('!'); bang != std::string_view::npos) wanted = wanted.substr(bang + 1);
  bool nocase = options() & SYMOPT_CASE_INSENSITIVE;
  std::vector<ModulePtr> modules;
  for (auto& [base, m] : session->modules) modules.push_back(m);
  for (const ModulePtr& m : modules) {
    for (const Listed& l : module_symbols(*m)) {
      // Equal lengths are required first, because strncasecmp alone would accept a name that
      // merely begins with the wanted one.
      bool same = nocase ? l.name.size() == wanted.size() && strncasecmp(l.name.data(), wanted.data(), wanted.size()) == 0
                         : l.name == wanted;
      pdb::Symbol s;
      if (!same || !m->model->symbol(l.index, s)) continue;
      fill_symbol(*m, s, *symbol);
      return succeed();
    }
  }
  return fail(ERROR_MOD_NOT_FOUND);
}

BOOL line_from_addr(HANDLE process, DWORD64 address, DWORD* displacement, PIMAGEHLP_LINE64 line) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  if (!line) return fail(ERROR_INVALID_PARAMETER);
  ModulePtr m = module_at(*session, address);
  if (!m) return fail(ERROR_MOD_NOT_FOUND);
  uint64_t rva = address - m->base;
  if (rva > 0xFFFFFFFFu) return fail(ERROR_MOD_NOT_FOUND);
  const pdb::LineInfo* best = nullptr;
  std::vector<pdb::LineInfo> lines = m->model->lines_in_range(uint32_t(rva), 0);
  // Picks the nearest line start at or before the address, the first one on a tie. With starts at
  // 0x1000 and 0x1010, offset 0x1014 gives the line at 0x1010 and displacement 4.
  for (const pdb::LineInfo& l : lines)
    if (l.rva && *l.rva <= rva && (!best || *l.rva > *best->rva)) best = &l;
  if (!best) return fail(ERROR_MOD_NOT_FOUND);
  // Cleared so that a line whose file is not listed gets an empty name, not that of the previous
  // query.
  session->line_file_name.clear();
  for (const pdb::SourceFileInfo& f : m->model->source_files())
    if (f.unique_id == best->file) session->line_file_name = narrow_name(f.name);
  line->Key = nullptr;
  line->LineNumber = best->line;
  // Points into the session, so the name holds only until the next line query on this session or
  // the session's end; callers that keep it must copy it.
  line->FileName = session->line_file_name.data();
  line->Address = m->base + *best->rva;
  if (displacement) *displacement = static_cast<DWORD>(rva - *best->rva);
  return succeed();
}

// The older callback takes plain arguments and a 32-bit address, so each address is narrowed to
// ULONG. There is no mask, and the name passed is valid only during the callback.
BOOL enumerate_symbols_legacy(HANDLE process, ULONG base, PSYM_ENUMSYMBOLS_CALLBACK callback, PVOID context) {
  Session* session = find_session(process);
  if (!session) return FALSE;
  if (!callback) return fail(ERROR_INVALID_PARAMETER);
  ModulePtr m = find_module(*session, base);
  if (!m) return FALSE;
  for (const Listed& l : module_symbols(*m)) {
    std::string name = narrow_name(l.name);
    if (!callback(name.c_str(), static_cast<ULONG>(l.address), l.size, context)) return fail(ERROR_SUCCESS);
  }
  return succeed();
}

}  // namespace zelk::dbghelp
