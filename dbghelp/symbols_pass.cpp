// The symbols pass of the DbgHelp own-PDB load: names, data items, functions and their
// types, from two enumerations of the module (all symbols, then the public ones only).
#include "dbghelp/symbols_pass.h"

#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "dbghelp/binding.h"
#include "dbghelp/build_type.h"
#include "dbghelp/passes.h"
#include "dbghelp/scope_symbols.h"
#include "dbghelp/type_queries.h"
#include "dbghelp/typeinfo_record.h"
#include "dbwrite/address_name.h"
#include "dbwrite/call_conv.h"
#include "dbwrite/pdb_function.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/names_in_address_order.h"
#include "dbwrite/offset_operand_info.h"
#include "dbwrite/table_in_code.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/error_report.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/ui_requests.h"
#include "zelk/host_bytes.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_segments.h"

namespace ImageHlp {

namespace {

constexpr DWORD options_all = SYMOPT_LOAD_LINES, options_publics = SYMOPT_LOAD_LINES | SYMOPT_PUBLICS_ONLY;

bool is_function_tag(ULONG tag) { return tag == SymTagFunction || tag == SymTagThunk; }

uint32_t database_address(const SYMBOL_INFO& info) {
  return static_cast<uint32_t>(info.Address) + static_cast<uint32_t>(address_delta);
}

// The name as DbgHelp gave it, never read past the buffer it says it has.
std::string symbol_name(const SYMBOL_INFO& info) {
  const size_t length = info.MaxNameLen ? strnlen(info.Name, info.MaxNameLen) : std::strlen(info.Name);
  return std::string(info.Name, length);
}

void record_name(symbol_names_t& names, uint32_t ea, const SYMBOL_INFO& info) {
  auto found = names.find(ea);
  if (found == names.end())
    names.emplace(ea, symbol_name(info));
  else if (info.Tag == SymTagPublicSymbol)
    found->second = symbol_name(info);
}

// The statics of neither name nor type in a function's scope: its switch tables.
void tables_of_scope(const scope_symbols_t& scope, std::vector<uint32_t>& tables) {
  constexpr ULONG kNotStatic = SYMFLAG_REGREL | SYMFLAG_REGISTER | SYMFLAG_FRAMEREL | SYMFLAG_PARAMETER;
  for (const scope_symbol_t& s : scope)
    if (s.info.Tag == SymTagData && s.name.empty() && s.info.TypeIndex == 0 && s.info.Address != 0 &&
        !(s.info.Flags & kNotStatic))
      tables.push_back(static_cast<uint32_t>(s.info.Address) + static_cast<uint32_t>(address_delta));
}

void typed_function(uint32_t ea, const SYMBOL_INFO& copy, const typeinfoex_t& record, std::vector<uint32_t>& tables) {
  if (host_address_excluded(ea)) return;
  // The scope only adds the parameters' names and places: a function without parameters or
  // locals (or a DbgHelp without scopes) still gets its prototype.
  scope_symbols_t scope;
  const bool have_scope = GetScopeSymbols(copy.Address, scope);
  if (have_scope) tables_of_scope(scope, tables);
  if (ApplyType(ea, record, have_scope ? &scope : nullptr)) ++typeinfo_count;
}

void typed_data(uint32_t ea, const typeinfoex_t& record, uint64_t size, bool external) {
  const uint32_t flags = external ? pointer_data_flags(HOST_FF_DATA) : TypeFlags(record);
  if ((flags & HOST_FF_CLASS_MASK) == HOST_FF_DATA) {
    host_operand_info_t storage{};
    const host_operand_info_t* info;
    if (external) {
      storage = offset_operand_info(ea);
      info = &storage;
    } else {
      info = TypeOperandInfo(record, &storage, ea);
    }
    if (create_data_item(ea, flags, info, static_cast<uint32_t>(size))) ++data_count;
  }
  if (ApplyType(ea, record, nullptr)) ++typeinfo_count;
}

void make_function(uint32_t ea, uint64_t size) {
  make_pdb_function(ea, size);
}

bool far_function_type(const typeinfoex_t& record) {
  if (!is_function_tag(record.SymTag) || record.TypeId == 0) return false;
  typeinfoex_t function_type;
  if (!get_type_info_one(record.TypeId, function_type)) return false;
  return function_type.SymTag == SymTagFunctionType && is_far_call_conv(function_type.CallingConvention);
}

void mark_function(uint32_t ea, const SYMBOL_INFO& copy, const typeinfoex_t* record) {
  host_function_record_t* function = host_function_at(ea);
  if (!function) return;
  const uint16_t before = function->flags;
  if (copy.Tag == SymTagThunk) function->flags |= HOST_FUNC_THUNK;
  if (record && far_function_type(*record)) function->flags |= HOST_FUNC_FAR;
  if (function->flags != before) host_update_area(host_functions, function);
}

BOOL enumerate(symbol_names_t& names) {
  if (!pSymEnumSymbols) return FALSE;
  const ULONG64 base = static_cast<uint32_t>(module_base);
  return pSymEnumSymbols(fake_process_handle, base, nullptr, EnumSymbolsCallback, &names);
}

} // namespace

BOOL EnumSymbolsCallback(PSYMBOL_INFO info, ULONG symbol_size, PVOID context) {
  if (!info) return FALSE;
  const uint32_t ea = database_address(*info);
  if (!host_address_in_program(ea)) return TRUE;
  if (user_cancelled()) return FALSE;
  if (context) record_name(*static_cast<symbol_names_t*>(context), ea, *info);

  const bool external = in_extern_segment(ea);
  uint64_t size = external ? ptr_size_for_type(HOST_FF_DATA) : info->Size;
  if (size == 0) size = symbol_size;

  // The type queries and the nested scope enumeration re-enter DbgHelp, which may reuse the
  // structure it handed us: only the copy is read from here on.
  SYMBOL_INFO copy = *info;
  copy.Name[0] = '\0';

  std::unique_ptr<typeinfoex_t> record;
  std::vector<uint32_t> tables;
  if (copy.TypeIndex != 0) {
    record = std::make_unique<typeinfoex_t>(copy);
    if (size == 0) size = TypeSize(*record);
    if (is_function_tag(copy.Tag))
      typed_function(ea, copy, *record, tables);
    else if (copy.Tag == SymTagData || external)
      typed_data(ea, *record, size, external);
  }
  if (!is_function_tag(copy.Tag)) return TRUE;
  if (host_address_excluded(ea)) return TRUE;
  make_function(ea, size);
  mark_function(ea, copy, record.get());
  for (uint32_t table : tables) mark_table_in_code(table);
  return TRUE;
}

bool LoadSymbols() {
  message_stream << "[PDB] " << "Loading symbols...";
  named_count = typedef_count = typeinfo_count = data_count = function_count = 0;

  symbol_names_t names;
  if (pSymSetOptions) pSymSetOptions(options_all);
  ResetContext();
  if (!enumerate(names)) report_last_error("SymEnumSymbols");

  if (pSymSetOptions) pSymSetOptions(options_publics);
  ResetContext();
  const BOOL result = enumerate(names);
  if (!result) report_last_error("SymEnumSymbols");

  message_stream << "done: " << names.size() << " symbols" << std::endl;
  // Code and import slots first, as the DIA road names them: both give copies the same names.
  const std::vector<address_name_t> ordered = names_in_address_order(names);
  for (const bool code : {true, false})
    for (const auto& [ea, name] : ordered)
      if (names_code_or_import(ea) == code && set_address_name(ea, name)) ++named_count;
  post_totals({{named_count, symbol_named_noun}, {data_count, data_noun}, {function_count, function_noun},
               {typeinfo_count, typeinfo_noun}});
  return result != FALSE;
}

} // namespace ImageHlp
