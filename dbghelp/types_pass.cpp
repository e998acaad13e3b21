// The types pass of the DbgHelp own-PDB load: the module's top-level named types collected,
// one per name and kind, then imported in the order first met.
#include <ostream>
#include <string_view>

#include "dbghelp/binding.h"
#include "dbghelp/passes.h"
#include "dbghelp/scope_symbols.h"
#include "dbghelp/types_container.h"
#include "dbwrite/loader_counters.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/error_report.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/ui_requests.h"

namespace ImageHlp {

namespace {

// Names DbgHelp gives many types: such types are kept one per type index.
bool is_shared_name(const WCHAR* name) {
  if (!name || !name[0]) return true;
  const std::u16string_view text(name);
  return text == u"__unnamed" || text == u"__formal";
}

bool has_content(const typeinfoex_t& record) { return record.ChildrenCount > 0 || record.Length > 0; }

void collect_type(types_t& types, const typeinfoex_t& record) {
  if (!is_shared_name(record.SymName)) {
    auto& by_name = types.get<0>();
    const typeinfoex_t::sort_by_name before;
    auto found = by_name.lower_bound(record);
    if (found != by_name.end() && !before(record, *found)) {
      // The later definition wins at the place of the first; a declaration met after a
      // definition would leave the type empty. replace refuses a type index another record has.
      if (has_content(*found) && !has_content(record)) return;
      by_name.replace(found, record);
      return;
    }
  }
  types.get<1>().push_back(record);
}

} // namespace

BOOL EnumTypesCallback(PSYMBOL_INFO info, ULONG, PVOID context) {
  if (!info) return FALSE;
  if (user_cancelled()) return FALSE;
  if (info->TypeIndex == 0 || !context) return TRUE;
  typeinfoex_t record;
  const ULONG id = info->TypeIndex;
  FetchTypeInfo(&id, 1, &record);
  if (record.SymIndex == 0) return TRUE;
  if (record.SymTag != SymTagUDT && record.SymTag != SymTagEnum && record.SymTag != SymTagTypedef) return TRUE;
  if (record.ClassParentId != 0) return TRUE;
  collect_type(*static_cast<types_t*>(context), record);
  return TRUE;
}

bool LoadTypes() {
  if (pSymSetOptions) pSymSetOptions(SYMOPT_LOAD_LINES);
  ResetContext();
  types_t types;
  struct_count = enum_count = typedef_count = typeinfo_count = data_count = function_count = 0;
  message_stream << "[PDB] " << "Loading types...";
  const BOOL enumerated = pSymEnumTypes && pSymEnumTypes(fake_process_handle, static_cast<uint32_t>(module_base),
                                                         &EnumTypesCallback, &types);
  message_stream << "done" << std::endl;
  if (!enumerated) report_last_error("SymEnumTypes");
  if (!types.empty()) CreateTypes(types);
  types.clear();
  post_totals({{struct_count, struct_noun}, {enum_count, enum_noun}, {typedef_count, typedef_noun},
               {typeinfo_count, typeinfo_noun}, {data_count, data_noun}, {function_count, function_noun}});
  return enumerated != FALSE;
}

} // namespace ImageHlp
