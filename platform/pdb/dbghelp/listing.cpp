/*
 * Turns the records of a loaded PDB into flat lists of entries, for a whole module, a scope chain
 * or the types, and plays a finished list to a caller's callback. Each builder collects ids from
 * the model, then resolves them one by one; an id that does not resolve costs its own entry, not
 * the listing. The entries own their names, so a list does not depend on the model once built.
 * Names are filtered by mask at the end, while reporting.
 */
#include "dbghelp/listing.h"

#include <algorithm>
#include <cctype>

#include "dbghelp/symbol_info.h"
#include "dbghelp/type_shape.h"
#include "win32/errors.h"

namespace zelk::dbghelp {
namespace {

using pdb::Prop;

bool has_rva(const pdb::Symbol& s) { return s.answers(Prop::relativeVirtualAddress); }

std::string public_name(const pdb::Symbol& s) {
  return (options() & SYMOPT_UNDNAME) ? public_display_name(s.name) : s.name;
}

// A module-level symbol as the module-wide enumeration reports it; false for one it leaves out.
bool list_global(const Module& m, const pdb::Symbol& s, Listed& out) {
  // Returns before out is touched; the later false returns leave it partly filled, so a caller
  // must discard it on false.
  if (!has_rva(s)) return false;
  out = Listed{};
  out.index = s.id;
  out.tag = s.tag;
  out.address = m.base + s.rva;
  out.scope = s.lexical_parent_id;
  out.name = s.name;
  switch (s.tag) {
    case pdb::tag_function:
      // A function serves as its own type index, while data reports the index of its type. Thunks
      // and labels keep 0.
      out.type_index = s.id;
      out.size = static_cast<ULONG>(s.length);
      out.flags = SYMFLAG_FUNCTION;
      return true;
    case pdb::tag_thunk:
      out.size = static_cast<ULONG>(s.length);
      out.flags = SYMFLAG_THUNK;
      return true;
    case pdb::tag_label:
      return true;
    case pdb::tag_data: {
      // An rva alone does not admit data: its location must be static too.
      if (s.location_type != pdb::loc_static) return false;
      const TypeShape type = type_shape(m, s.type_id);
      out.type_index = type.reported;
      out.size = static_cast<ULONG>(type.size);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

std::vector<Listed> module_symbols(const Module& m) {
  std::vector<Listed> out;
  pdb::PdbModel& model = *m.model;
  uint32_t global = model.global_scope_id();
  DWORD opts = options();
  const bool with_symbols = !(opts & SYMOPT_PUBLICS_ONLY);
  // PUBLICS_ONLY wins over NO_PUBLICS: with both set, with_symbols is false and this is true, so
  // the list holds just publics.
  const bool with_publics = !(opts & SYMOPT_NO_PUBLICS) || (opts & SYMOPT_PUBLICS_ONLY);
  // Every id first: the list is sized once, not grown a record at a time.
  std::vector<std::vector<uint32_t>> compiland_symbols;
  std::vector<uint32_t> global_data, publics;
  size_t in_compilands = 0;
  if (with_symbols) {
    for (uint32_t compiland : model.children(global, pdb::tag_compiland)) {
      compiland_symbols.push_back(model.children(compiland, pdb::tag_null));
      in_compilands += compiland_symbols.back().size();
    }
    global_data = model.children(global, pdb::tag_data);
  }
  if (with_publics) publics = model.children(global, pdb::tag_public_symbol);
  // An upper bound, since symbols that list_global rejects are counted too.
  out.reserve(in_compilands + global_data.size() + publics.size());
  if (with_symbols) {
    // Holds the ids actually listed, so data a compiland pass rejected is still tried through the
    // globals.
    std::vector<uint32_t> seen;  // sorted below, searched for the globals
    seen.reserve(in_compilands);
    for (const std::vector<uint32_t>& ids : compiland_symbols) {
      for (uint32_t id : ids) {
        pdb::Symbol s;
        Listed l;
        if (!model.symbol(id, s) || !list_global(m, s, l)) continue;
        seen.push_back(s.id);
        out.push_back(std::move(l));
      }
    }
    compiland_symbols = {};
    std::sort(seen.begin(), seen.end());
    auto was_seen = [&](uint32_t id) { return std::binary_search(seen.begin(), seen.end(), id); };
    for (uint32_t id : global_data) {
      pdb::Symbol s;
      Listed l;
      // The id is tested before the lookup to save resolving it, and s.id after it because the
      // model may answer under another id. Dropping the second test could list such a symbol
      // twice.
      if (was_seen(id) || !model.symbol(id, s) || was_seen(s.id) || !list_global(m, s, l)) continue;
      out.push_back(std::move(l));
    }
  }
  if (with_publics) {
    for (uint32_t id : publics) {
      pdb::Symbol s;
      if (!model.symbol(id, s) || !has_rva(s)) continue;
      // Publics are not checked against seen: a function that also has a public appears once under
      // each tag. Size, flags and type index stay 0.
      Listed l;
      l.index = s.id;
      l.tag = pdb::tag_public_symbol;
      l.address = m.base + s.rva;
      l.name = public_name(s);
      out.push_back(std::move(l));
    }
  }
  return out;
}

std::vector<Listed> scope_symbols(const Module& m, uint32_t scope) {
  pdb::PdbModel& model = *m.model;
  // The chain from the innermost scope out to its function.
  std::vector<uint32_t> chain;
  // Block 30 inside block 20 inside function 10 gives 30, 20, 10, reversed below to 10, 20, 30.
  // The cap of 256 ends a walk whose parent links form a loop. A start that is neither block nor
  // function leaves the chain empty, and so the result.
  for (uint32_t id = scope; id != 0 && chain.size() < 256;) {
    pdb::Symbol s;
    if (!model.symbol(id, s) || (s.tag != pdb::tag_block && s.tag != pdb::tag_function)) break;
    chain.push_back(id);
    if (s.tag == pdb::tag_function) break;
    id = s.lexical_parent_id;
  }
  std::reverse(chain.begin(), chain.end());
  std::vector<Listed> out;
  for (uint32_t level : chain) {
    for (uint32_t id : model.children(level, pdb::tag_data)) {
      pdb::Symbol s;
      if (!model.symbol(id, s)) continue;
      Listed l;
      l.index = s.id;
      l.tag = pdb::tag_data;
      const TypeShape type = type_shape(m, s.type_id);
      l.type_index = type.reported;
      l.size = static_cast<ULONG>(type.size);
      l.scope = level;
      l.parent = s.lexical_parent_id;
      l.name = s.name;
      // "this" is the object pointer, not an argument: it must not take an argument's name.
      ULONG param = s.data_kind == pdb::data_param ? SYMFLAG_PARAMETER : 0;
      switch (s.location_type) {
        case pdb::loc_static:
          // This continue belongs to the id loop, not the switch, so the entry is dropped before
          // push_back.
          if (!has_rva(s)) continue;
          l.flags = SYMFLAG_LOCAL;
          l.address = m.base + s.rva;
          break;
        case pdb::loc_reg_rel:
          l.flags = SYMFLAG_LOCAL | SYMFLAG_REGREL | param;
          l.reg = s.register_id;
          // Here address is an offset from the register, without the module base. Going through
          // int64_t keeps the sign: -8 becomes 0xFFFFFFFFFFFFFFF8, which wraps correctly when
          // added to a 64-bit register.
          l.address = static_cast<ULONG64>(static_cast<int64_t>(s.offset));
          break;
        case pdb::loc_enregistered:
          l.flags = SYMFLAG_LOCAL | SYMFLAG_REGISTER | param;
          l.reg = s.register_id;
          break;
        case pdb::loc_null:
          // A parameter the optimiser left without a place is still one of the function's:
          // listed with no location, so that the parameters keep their order.
          if (!param) continue;
          l.flags = SYMFLAG_LOCAL | SYMFLAG_PARAMETER | SYMFLAG_NULL;
          break;
        default:
          // constants, thread-local data and locals the optimiser left without a place
          continue;
      }
      out.push_back(std::move(l));
    }
  }
  return out;
}

std::vector<Listed> type_symbols(const Module& m) {
  pdb::PdbModel& model = *m.model;
  uint32_t global = model.global_scope_id();
  std::vector<uint32_t> ids = model.children(global, pdb::tag_udt);
  std::vector<uint32_t> enums = model.children(global, pdb::tag_enum);
  ids.insert(ids.end(), enums.begin(), enums.end());
  // std::unique removes only neighbouring duplicates, so the sort must come first. Typedefs are
  // appended afterwards to keep them behind the definitions in the model's order.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<uint32_t> typedefs = model.children(global, pdb::tag_typedef);
  ids.insert(ids.end(), typedefs.begin(), typedefs.end());
  std::vector<Listed> out;
  out.reserve(ids.size());
  for (uint32_t id : ids) {
    pdb::Symbol s;
    if (!model.symbol(id, s)) continue;
    if (s.tag == pdb::tag_typedef) {
      // The compiler's S_UDT for a class names the class itself: no typedef to report.
      pdb::Symbol target;
      // A typedef with a name of its own stays, as does one whose target does not resolve.
      if (model.symbol(s.type_id, target) && (target.tag == pdb::tag_udt || target.tag == pdb::tag_enum) &&
          target.name == s.name)
        continue;
    }
    Listed l;
    l.index = s.id;
    l.type_index = s.id;
    l.tag = s.tag;
    auto length = s.number(Prop::length);
    l.size = length ? static_cast<ULONG>(*length) : 0;
    l.name = s.name;
    out.push_back(std::move(l));
  }
  return out;
}

bool mask_matches(const char* mask, const std::string& name) {
  if (!mask) return true;
  std::string_view m = mask;
  // "mod!foo*" is matched as "foo*", and "mod!" leaves an empty mask, which accepts every name.
  if (size_t bang = m.find('!'); bang != std::string_view::npos) m = m.substr(bang + 1);
  if (m.empty() || m == "*") return true;
  // Iterative wildcard match with one backtrack point.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  // The casts matter because names are UTF-8: std::tolower is undefined for a negative char other
  // than EOF.
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    if (p < m.size() && (m[p] == '?' || same(m[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < m.size() && m[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more byte and matching restarts behind it. For "a*c"
      // against "abcc", resume goes from 1 to 2, where the first "c" matches too early, then to 3,
      // where the last "c" ends both strings.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < m.size() && m[p] == '*') ++p;
  // The name is used up here, so a remaining mask character means failure: "foo?" does not match
  // "foo".
  return p == m.size();
}

BOOL report_symbols(const std::vector<Listed>& list, ULONG64 base, const char* mask,
                    PSYM_ENUMERATESYMBOLS_CALLBACK callback, PVOID context) {
  // One buffer serves all entries, so a callback must copy whatever it wants to keep. An empty
  // list, or one with no match, makes no call and returns TRUE.
  SymbolBuffer buffer;
  for (const Listed& l : list) {
    if (!mask_matches(mask, l.name)) continue;
    SYMBOL_INFO* info = buffer.reset();
    info->TypeIndex = l.type_index;
    info->Index = l.index;
    info->Size = l.size;
    info->ModBase = base;
    info->Flags = l.flags;
    info->Address = l.address;
    info->Register = l.reg;
    info->Scope = l.scope;
    info->Tag = l.tag;
    set_symbol_name(*info, l.name);
    if (!callback(info, l.size, context)) {
      // Set after the callback has run, replacing any last error it left behind.
      SetLastError(ERROR_SUCCESS);
      return FALSE;
    }
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace zelk::dbghelp
