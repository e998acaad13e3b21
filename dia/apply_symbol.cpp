// One static symbol of the own PDB written into the database at its address.
#include "dia/apply_symbol.h"


#include "dbwrite/address_name.h"
#include "dbwrite/call_conv.h"
#include "dbwrite/data_flags.h"
#include "dbwrite/pdb_function.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/offset_operand_info.h"
#include "dbwrite/table_in_code.h"
#include "dia/apply_type.h"
#include "dia/state/loader_state.h"
#include "dia/symbol_lookups.h"
#include "dia/type_queries.h"
#include "plugin/glue/host_database_helpers.h"
#include "zelk/host_bytes.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_segments.h"

namespace DIA {

namespace {

// A pointer-sized offset item: what an address of the external-definitions segment holds.
void make_pointer_item(uint32_t address, const DiaSymbol& record) {
  const uint32_t size = ptr_size_for_type(HOST_FF_DATA);
  const item_flags_t flags = data_flags_for_size(size) | 0x5500000u;
  const host_operand_info_t info = offset_operand_info(address);
  if (create_data_item(address, flags, &info, size)) ++data_count;
  if (record.type && ApplyType(address, record.type, nullptr)) ++typeinfo_count;
}

void make_function(const com_ptr_holder_t<IDiaSymbol>& symbol, uint32_t address) {
  make_pdb_function(address, TypeSize(symbol));
}

bool has_far_convention(const com_ptr_holder_t<IDiaSymbol>& type) {
  if (!type) return false;
  DWORD tag = 0;
  if (type->get_symTag(&tag) != S_OK || tag != SymTagFunctionType) return false;
  DWORD convention = 0;
  if (type->get_callingConvention(&convention) != S_OK) return false;
  return is_far_call_conv(convention);
}

void function_steps(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, uint32_t address,
                    uint32_t* scope_block) {
  if (host_address_excluded(address)) return;
  make_function(symbol, address);
  if (record.type) {
    // The scope data only add the parameters' names and registers: a function without
    // parameters or locals still gets its prototype.
    // One list for every function, which keeps its room: a pair is a kilobyte. Emptied after
    // use, so that it holds on to no symbol of the engine.
    static scope_symbols_t scopes;
    try {
      const bool have_scopes = GetScopeParameters(record.relativeVirtualAddress, scopes, scope_block);
      if (ApplyType(address, record.type, have_scopes ? &scopes : nullptr)) ++typeinfo_count;
    } catch (...) {
      scopes.clear();
      throw;
    }
    scopes.clear();
  }
  host_function_record_t* function = host_function_at(address);
  if (!function) return;
  const uint16_t before = function->flags;
  if (record.symTag == SymTagThunk) function->flags |= HOST_FUNC_THUNK;
  if (has_far_convention(record.type)) function->flags |= HOST_FUNC_FAR;
  if (function->flags != before) host_update_area(host_functions, function);
}

void data_steps(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, uint32_t address) {
  if (!record.type) {
    if (!record.has_name()) mark_table_in_code(address);
    return;
  }
  DiaSymbol type;
  LoadItemType(type, record.type);
  const item_flags_t flags = TypeFlags(type);
  if ((flags & HOST_FF_CLASS_MASK) == HOST_FF_DATA) {
    uint64_t size = TypeSize(record.type);
    if (size == 0) size = TypeSize(symbol);
    host_operand_info_t info{};
    const host_operand_info_t* operand = TypeOperandInfo(record.type, type, &info, address);
    if (create_data_item(address, flags, operand, static_cast<uint32_t>(size))) ++data_count;
  }
  if (ApplyType(address, record.type, nullptr)) ++typeinfo_count;
}

void name_step(const DiaSymbol& record, uint32_t address, static_names_t* names) {
  if (!record.has_name()) return;
  if (!names) {
    if (set_address_name(address, record.display_name().c_str())) ++named_count;
    return;
  }
  // A public symbol's name wins over the one stored at its address.
  names->store(address, record.display_name(), record.symTag == SymTagPublicSymbol);
}

} // namespace

void ApplySymbol(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, static_names_t* names,
                 uint32_t* scope_block) {
  if (scope_block) *scope_block = 0;
  if (foreign_import) return;
  if (record.symIndexId == 0 || record.locationType != LocIsStatic) return;
  const uint32_t address = static_cast<uint32_t>(module_base) + record.relativeVirtualAddress;
  if (!host_address_in_program(address)) return;
  if (in_extern_segment(address)) {
    make_pointer_item(address, record);
  } else if (symbol) {
    switch (record.symTag) {
    case SymTagFunction: case SymTagThunk:
      function_steps(symbol, record, address, scope_block);
      break;
    case SymTagData:
      data_steps(symbol, record, address);
      break;
    default:
      break;
    }
  }
  name_step(record, address, names);
}

} // namespace DIA
