// The frames of the functions the scan found: stack locals and parameters as frame members,
// register variables in the function comment, static locals at their own addresses, and the
// thunk flag.
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

#include "dbwrite/frame_size.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/type_string.h"
#include "dbwrite/unique_member.h"
#include "dia/apply_symbol.h"
#include "dia/build_type.h"
#include "dia/state/load_result.h"
#include "plugin/glue/fatal_exception.h"
#include "dia/member_type.h"
#include "dia/own_load.h"
#include "plugin/glue/processor_fault.h"
#include "dia/symbol_lookups.h"
#include "dia/type_queries.h"
#include "plugin/glue/formatted_text.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/se_exception.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"
#include "zelk/host_api.h"

namespace DIA {

namespace {

struct frame_work_t {
  host_function_record_t* function;
  host_struct_record_t* frame;
  uint32_t address;
  int32_t delta;
  bool changed = false;
};

// Gives a same-named member at another offset the first free name "<name>_<n>".
void move_clashing_member(host_struct_record_t* frame, const std::string& name, uint32_t offset) {
  host_member_record_t* clash = host_member_by_name(frame, name.c_str());
  if (!clash) return;
  const uint32_t at = member_offset(clash);
  if (at == offset) return;
  std::string candidate;
  for (uint32_t n = 2;; ++n) {
    assign_format(candidate, "%s_%u", name.c_str(), n);
    if (!host_member_by_name(frame, candidate.c_str())) break;
  }
  host_set_member_name(frame, at, candidate.c_str());
}

void type_comment(host_member_record_t* member, const com_ptr_holder_t<IDiaSymbol>& type) {
  try {
    type_string_t text;
    if (!BuildType(type, text)) return;
    char line[1024];
    if (host_print_type_line(line, sizeof line, host_local_type_library, text.bytes(), nullptr, nullptr, nullptr,
                             nullptr) == 0)
      host_set_member_comment(member, line, 1);
  } catch (...) {
    if (handling_fatal_exception()) throw;
  }
}

void frame_member(frame_work_t& work, const DiaSymbol& data, const std::string& name) {
  const uint16_t flags = work.function->flags;
  const DWORD reg = data.registerId;
  uint32_t offset;
  if ((flags & HOST_FUNC_FRAME) && (reg == CV_REG_EBP || reg == CV_REG_BP)) {
    const uint32_t base = (flags & HOST_FUNC_BP_FRAME) ? static_cast<uint32_t>(work.delta) : work.function->local_size;
    offset = base + static_cast<uint32_t>(data.offset);
  } else if (reg == CV_REG_ESP || reg == CV_REG_SP) {
    offset = static_cast<uint32_t>(work.delta) + static_cast<uint32_t>(data.offset);
  } else {
    return;
  }
  const com_ptr_holder_t<IDiaSymbol>& type = data.type;
  uint32_t size = static_cast<uint32_t>(data.length);
  if (size == 0) size = static_cast<uint32_t>(TypeSize(type));

  move_clashing_member(work.frame, name, offset);

  uint32_t data_flags = 0;
  host_operand_info_t info_storage{};
  host_operand_info_t* info = nullptr;
  if (type) {
    DiaSymbol type_record;
    LoadItemType(type_record, type);
    data_flags = TypeFlags(type_record);
    info = TypeOperandInfo(type, type_record, &info_storage, work.address);
  }
  const bool data_class = (data_flags & 0x600) == 0x400;
  bool added = false;
  if (data_class) {
    host_delete_struct_members(work.frame, offset, offset + size);
    work.changed = true;
    added = add_unique_member(work.frame, name.c_str(), offset, data_flags, info, size) == 0;
    if (!added) added = add_unique_member(work.frame, name.c_str(), offset, 0x400, nullptr, size) == 0;
    if (added) {
      ++named_count;
      ++data_count;
    }
  }
  // Only a member this pass made takes the local's type: when both adds failed, the member
  // found at the offset is another one and keeps its own.
  if (type && added) {
    if (host_member_record_t* member = host_member_at_offset(work.frame, offset)) {
      if (SetMemberType(work.frame, member, type, 1)) {
        ++typeinfo_count;
        work.changed = true;
      } else {
        type_comment(member, type);
      }
    }
  }
  if (!data_class && !name.empty()) {
    // The host's own member at exactly this offset takes the name; one that merely covers
    // the offset is another variable.
    host_member_record_t* member = host_member_at_offset(work.frame, offset);
    if (member && member_offset(member) == offset && host_set_member_name(work.frame, offset, name.c_str())) {
      ++named_count;
      work.changed = true;
    }
  }
}

void register_line(std::ostringstream& lines, const scope_symbol_t& pair) {
  const DiaSymbol& scope = pair.scope_record;
  const DiaSymbol& data = pair.data_record;
  if (scope.length == 0) return;
  lines.flags(std::ios::dec | std::ios::skipws);
  lines << data.location_type_name() << ' ' << data.data_kind_name() << ' ';
  // A register the name table does not know is written by its number.
  if (const char* reg = data.register_name())
    lines << reg;
  else
    lines << data.registerId;
  lines << '=';
  if (data.name.get()) write_wide(lines, data.name.get(), -1);
  const uint32_t start = ModuleAddress(scope.relativeVirtualAddress);
  const uint32_t end = start + static_cast<uint32_t>(scope.length);
  const auto hex = std::ios::uppercase | std::ios::hex | std::ios::right;
  lines << " <" << numeric_format_t(start, hex, std::ios::basefield | std::ios::adjustfield, 8, false, '0') << '-'
        << numeric_format_t(end, hex, std::ios::basefield | std::ios::adjustfield, 8, false, '0') << '>' << '\n';
}

void frame_of(own_load_t& load, const frame_function_t& record, const com_ptr_holder_t<IDiaEnumFrameData>& frames) {
  const uint32_t rva = record.relativeVirtualAddress;
  const uint32_t ea = ModuleAddress(rva);
  if (!is_function_start(host_get_flags(ea))) return;
  host_function_record_t* function = host_function_at(ea);
  if (!function || !record.has_type || !GetScopeSymbols(rva, load.scope_symbols)) return;

  com_ptr_holder_t<IDiaFrameData> frame_data;
  if (frames) frames->frameByRVA(rva, &frame_data);
  const frame_data_t frame_record(frame_data);
  host_prepare_frame(function);

  const uint32_t locals = frame_data ? frame_record.lengthLocals : get_frame_size(function);
  int32_t delta = static_cast<int32_t>(function->local_size - locals);
  if (delta < 0) delta = 0;
  frame_work_t work{function, host_get_frame(function), ea, delta};

  if (work.frame) {
    std::ostringstream lines;
    for (const scope_symbol_t& pair : load.scope_symbols) {
      if (!byte_has_value(ModuleAddress(pair.scope_record.relativeVirtualAddress))) continue;
      const DiaSymbol& data = pair.data_record;
      switch (data.locationType) {
      case LocIsRegRel:
        frame_member(work, data, data.display_name());
        break;
      case LocIsEnregistered:
        register_line(lines, pair);
        break;
      case LocIsStatic:
        ApplySymbol(data.fetch_symbol(), data, &load.static_names);
        break;
      default:
        break;
      }
    }
    if (work.changed) host_save_struct(work.frame);
    std::string comment = lines.str();
    if (!comment.empty()) {
      comment.pop_back();
      host_set_area_comment(host_functions, function, comment.c_str(), 0);
    }
  }
  if (record.symTag == SymTagThunk && !(function->flags & HOST_FUNC_THUNK)) {
    function->flags |= HOST_FUNC_THUNK;
    host_update_area(host_functions, function);
  }
  if (work.changed) host_reanalyze_function(function, function->start, function->end, 1);
}

} // namespace

void ApplyFunctionFrames(own_load_t& load) {
  if (load.function_symbols.empty()) return;
  show_wait_box(wait_box_depth, "Applying function frames...");
  message_stream << "[PDB] " << "Loading function frames...";
  named_count = typeinfo_count = data_count = function_count = 0;

  com_ptr_holder_t<IDiaEnumFrameData> frames;
  {
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(DiaTable_FrameData);
    load.current_table = nullptr;
    if (load.enum_tables && load.enum_tables->Item(name, &load.current_table) == S_OK && load.current_table)
      load.current_table.QueryInterface(&frames);
    load.current_table = nullptr;
    VariantClear(&name);
  }

  for (const frame_function_t& record : load.function_symbols) {
    if (user_cancelled()) throw load_result::ended_early;
    try {
      frame_of(load, record, frames);
    } catch (const se_exception& fault) {
      // A processor fault leaves nothing to trust: the load ends.
      report_processor_fault("function frames", fault);
      throw;
    } catch (...) {
      if (handling_fatal_exception()) throw;
    }
  }
  load.function_symbols.clear();
  message_stream << "done" << std::endl;
  post_totals({{named_count, local_name_noun}, {data_count, data_noun}, {function_count, function_noun},
               {typeinfo_count, typeinfo_noun}});
  close_wait_box(wait_box_depth);
}

} // namespace DIA
