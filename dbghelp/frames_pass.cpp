// The last pass of the DbgHelp own-PDB load: SP deltas, then the frames of the functions the
// host knows: stack locals and parameters as frame members, register variables in the
// function comment, static locals at their own addresses.
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "dbghelp/binding.h"
#include "dbghelp/build_type.h"
#include "dbghelp/passes.h"
#include "dbghelp/scope_symbols.h"
#include "dbghelp/type_queries.h"
#include "dbghelp/typeinfo_record.h"
#include "dbwrite/address_name.h"
#include "dbwrite/cv_registers.h"
#include "dbwrite/frame_member.h"
#include "dbwrite/frame_size.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/pdb_enum_names.h"
#include "dbwrite/sp_deltas.h"
#include "dbwrite/type_string.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/processor_fault.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/se_exception.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"
#include "zelk/host_api.h"

namespace ImageHlp {

namespace {

constexpr ULONG location_mask = SYMFLAG_REGISTER | SYMFLAG_REGREL | SYMFLAG_PARAMETER | SYMFLAG_LOCAL;
// Locals whose Address is no address of the program: not static locals.
constexpr ULONG not_at_address = SYMFLAG_FRAMEREL | SYMFLAG_TLSREL | SYMFLAG_CONSTANT;

// What the DbgHelp road knows of a variable's type, for the shared placement.
class local_type_t final : public frame_local_type_t {
public:
  explicit local_type_t(const typeinfoex_t& type) : type_(type) {}
  bool has_type() const override { return type_.SymIndex != 0; }
  uint64_t size() const override { return TypeSize(type_); }
  item_flags_t data_flags() const override { return TypeFlags(type_); }
  host_operand_info_t* operand_info(host_operand_info_t& storage, uint32_t function_address) const override {
    return TypeOperandInfo(type_, &storage, function_address);
  }
  bool set_member_type(host_struct_record_t* frame, host_member_record_t* member) const override {
    return SetMemberType(frame, member, type_, true);
  }
  bool type_text(type_string_t& text) const override { return BuildType(type_, text, nullptr, nullptr, false); }

private:
  const typeinfoex_t& type_;
};

void frame_member(function_frame_t& work, const scope_symbol_t& symbol, const typeinfoex_t& type) {
  const SYMBOL_INFO& info = symbol.info;
  const frame_local_t local{symbol.name, info.Register, static_cast<uint32_t>(info.Address), info.Size};
  place_frame_member(work, local, local_type_t(type));
}

void register_line(std::ostringstream& lines, const scope_symbol_t& symbol) {
  // A register the name table does not know is written by its number.
  if (const char* reg = cv_reg_name(symbol.info.Register))
    lines << reg;
  else
    lines << symbol.info.Register;
  lines << '=' << symbol.name << " (" << symflags_text(symbol.info.Flags) << ")\n";
}

void static_local(scope_symbol_t& symbol) {
  if (!symbol.name.empty() &&
      set_address_name(static_cast<uint32_t>(symbol.info.Address) + static_cast<uint32_t>(address_delta),
                       symbol.name.c_str()))
    ++named_count;
  EnumSymbolsCallback(&symbol.info, symbol.info.Size, nullptr);
}

void scope_symbol(function_frame_t& work, std::ostringstream& lines, scope_symbol_t& symbol) {
  if (symbol.info.Tag != SymTagData) return;
  const typeinfoex_t type(symbol.info);
  switch (symbol.info.Flags & location_mask) {
  case SYMFLAG_REGREL | SYMFLAG_LOCAL:
  case SYMFLAG_REGREL | SYMFLAG_PARAMETER | SYMFLAG_LOCAL:
    frame_member(work, symbol, type);
    break;
  case SYMFLAG_REGISTER | SYMFLAG_LOCAL:
  case SYMFLAG_REGISTER | SYMFLAG_PARAMETER | SYMFLAG_LOCAL:
    register_line(lines, symbol);
    break;
  case 0:
  case SYMFLAG_LOCAL:
    if ((symbol.info.Flags & not_at_address) == 0) static_local(symbol);
    break;
  default:
    break;
  }
}

void function_frame(const SYMBOL_INFO& info, uint32_t ea, host_function_record_t* function) {
  host_prepare_frame(function);
  const int64_t delta = int64_t(function->local_size) - int64_t(get_frame_size(function));
  function_frame_t work{function, nullptr, ea, delta > 0 ? static_cast<uint32_t>(delta) : 0u};
  work.frame = host_get_frame(function);
  if (!work.frame) return;
  {
    scope_symbols_t symbols;
    if (!GetScopeSymbols(info.Address, symbols)) return;
    std::ostringstream lines;
    for (scope_symbol_t& symbol : symbols) scope_symbol(work, lines, symbol);

    // A static local's item may have reshaped the code around it: go on only while the
    // function still stands where it was.
    function = host_function_at(ea);
    if (!function || function->start != ea) return;
    std::string comment = lines.str();
    if (!comment.empty()) {
      comment.pop_back();
      host_set_area_comment(host_functions, function, comment.c_str(), 0);
    }
    if (work.changed) host_save_struct(work.frame);
  }
  if (work.changed) host_reanalyze_function(function, function->start, function->end, 1);
}

bool processor_is_x86() { return host_processor.id == 0; }

} // namespace

BOOL EnumFramesCallback(PSYMBOL_INFO info, ULONG, PVOID) {
  if (!info) return FALSE;
  const uint32_t ea = static_cast<uint32_t>(address_delta) + static_cast<uint32_t>(info->Address);
  if (user_cancelled()) return FALSE;
  if (info->Tag != SymTagFunction) return TRUE;
  if (!is_function_start(host_get_flags(ea))) return TRUE;
  if (host_address_excluded(ea)) return TRUE;
  host_function_record_t* function = host_function_at(ea);
  if (!function) return TRUE;
  try {
    function_frame(*info, ea, function);
  } catch (const se_exception& fault) {
    // A processor fault leaves nothing to trust: the load ends.
    report_processor_fault("function frames", fault);
    throw;
  } catch (...) {
    // This function's remaining work is dropped; the next one is handled.
  }
  return TRUE;
}

bool LoadFrames() {
  if (processor_is_x86()) {
    if (!fix_sp_deltas()) return false;
    replace_wait_box(wait_box_depth, "PDB plugin is waiting");
    if (!host_wait_for_analysis()) return false;
    replace_wait_box(wait_box_depth, "PDB plugin is running");
  } else {
    // The frames are laid out by x86 registers; the load still ends as a success.
    message_stream << "[PDB] " << "Function frames and SP deltas are not applied: the database's processor is not x86"
                   << std::endl;
    return true;
  }
  message_stream << "[PDB] " << "Loading function frames...";
  named_count = typeinfo_count = data_count = function_count = typedef_count = 0;
  if (pSymSetOptions) pSymSetOptions(SYMOPT_LOAD_LINES);
  ResetContext();
  const BOOL result = pSymEnumSymbols ? pSymEnumSymbols(fake_process_handle, static_cast<uint32_t>(module_base),
                                                        nullptr, EnumFramesCallback, nullptr)
                                      : FALSE;
  message_stream << "done" << std::endl;
  post_totals({{named_count, local_name_noun}, {data_count, data_noun}, {function_count, function_noun},
               {typeinfo_count, typeinfo_noun}});
  return result != FALSE;
}

} // namespace ImageHlp
