#include "dbghelp/import_statics.h"

#include <algorithm>

#include "dbghelp/binding.h"
#include "dbghelp/build_type.h"
#include "dbghelp/scope_symbols.h"
#include "dbghelp/type_queries.h"
#include "dbwrite/address_name.h"
#include "dbwrite/pdb_function.h"
#include "dbwrite/loader_counters.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/host_database_helpers.h"
#include "zelk/host_bytes.h"
#include "zelk/host_functions.h"
#include "zelk/host_segments.h"

namespace ImageHlp {

namespace {

uint32_t address_in_database(const typeinfoex_t& child) {
  return static_cast<uint32_t>(address_delta) + static_cast<uint32_t>(child.Address);
}

// The PDB's size, but never past the end of the segment that holds ea: a wrong size must
// not turn the code after the item into undefined bytes.
uint32_t bounded_item_size(uint32_t ea, uint64_t size) {
  const host_segment_record_t* segment = host_segment_at(ea);
  if (!segment || segment->end <= ea) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(size, segment->end - ea));
}

void name_address(uint32_t ea, const typeinfoex_t& child) {
  if (child.has_name() && set_address_name(ea, child.display_name().c_str())) ++named_count;
}

} // namespace

void ApplyStaticMember(const typeinfoex_t& child, typeinfoex_t& type_record) {
  if (foreign_import) return;
  const uint32_t ea = address_in_database(child);
  if (!host_address_in_program(ea)) return;
  if (child.TypeId != 0 && get_type_info_one(child.TypeId, type_record)) {
    const uint32_t flags = in_extern_segment(ea) ? pointer_data_flags(0x400) : TypeFlags(type_record);
    if ((flags & 0x600) == 0x400) {
      host_operand_info_t buffer{};
      const host_operand_info_t* info = TypeOperandInfo(type_record, &buffer, ea);
      const uint64_t size = TypeSize(child);
      const uint32_t bounded = bounded_item_size(ea, size);
      // A size that reaches no byte of the segment makes no item at all.
      if ((size == 0 || bounded != 0) && create_data_item(ea, flags, info, bounded)) ++data_count;
    }
    if (ApplyType(ea, type_record, nullptr)) ++typeinfo_count;
  }
  name_address(ea, child);
}

void ApplyThunk(const typeinfoex_t& child, typeinfoex_t& type_record) {
  if (foreign_import) return;
  const uint32_t ea = address_in_database(child);
  if (!host_address_in_program(ea) || host_address_excluded(ea)) return;
  make_pdb_function(ea, 0);
  if (host_function_record_t* function = host_function_at(ea)) {
    function->flags |= HOST_FUNC_THUNK;
    host_update_area(host_functions, function);
  }
  const ULONG id = child.TypeId;
  if (id != 0 && FetchTypeInfo(&id, 1, &type_record) != 0) {
    // The scope only adds parameter names and places: without one the prototype still goes on.
    scope_symbols_t scope;
    const bool have_scope = GetScopeSymbols(child.Address, scope);
    if (ApplyType(ea, type_record, have_scope ? &scope : nullptr)) ++typeinfo_count;
  }
  name_address(ea, child);
}

} // namespace ImageHlp
