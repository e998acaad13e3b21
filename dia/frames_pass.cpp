// The frames of the functions the scan found: stack locals and parameters as frame members,
// register variables in the function comment, static locals at their own addresses, and the
// thunk flag.
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "dbwrite/frame_member.h"
#include "dbwrite/frame_size.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/type_string.h"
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

// What the DIA road knows of a variable's type, for the shared placement.
class local_type_t final : public frame_local_type_t {
public:
  // Only a reference to the holder is kept, so it must outlive this object; in frame_member it
  // belongs to the data record, which outlasts the placement call.
  explicit local_type_t(const com_ptr_holder_t<IDiaSymbol>& type) : type_(type) {}
  bool has_type() const override { return static_cast<bool>(type_); }
  uint64_t size() const override { return TypeSize(type_); }
  item_flags_t data_flags() const override { return TypeFlags(record()); }
  host_operand_info_t* operand_info(host_operand_info_t& storage, uint32_t function_address) const override {
    return TypeOperandInfo(type_, record(), &storage, function_address);
  }
  bool set_member_type(host_struct_record_t* frame, host_member_record_t* member) const override {
    return SetMemberType(frame, member, type_, 1);
  }
  bool type_text(type_string_t& text) const override { return BuildType(type_, text); }

private:
  // Loaded when first asked: a variable the frame has no place for needs only its size.
  const DiaSymbol& record() const {
    // The flag is set whatever LoadItemType answers, so a type that could not be loaded is not
    // tried again for each question.
    if (!loaded_) {
      LoadItemType(record_, type_);
      loaded_ = true;
    }
    return record_;
  }
  const com_ptr_holder_t<IDiaSymbol>& type_;
  mutable DiaSymbol record_;
  mutable bool loaded_ = false;
};

void frame_member(function_frame_t& work, const DiaSymbol& data, const std::string& name) {
  // The cast keeps the bits of a negative offset: -8 is passed on as 0xFFFFFFF8.
  const frame_local_t local{name, data.registerId, static_cast<uint32_t>(data.offset),
                            static_cast<uint32_t>(data.length)};
  place_frame_member(work, local, local_type_t(data.type));
}

void register_line(std::ostringstream& lines, const scope_symbol_t& pair) {
  const DiaSymbol& scope = pair.scope_record;
  const DiaSymbol& data = pair.data_record;
  // An empty scope has no range to state and writes nothing, which is why frame_of must still test
  // for an empty comment after making the stream.
  if (scope.length == 0) return;
  // Replaces all the stream's flags, so that a register number comes out in decimal whatever was
  // written before.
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
  // The end is the first address past the scope: with a module base of 0x400000, a scope at 0x1000
  // of length 0x20 gives <00401000-00401020>.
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
  // The type is tested first, so a function without one costs no scope lookup. Leaving here also
  // skips the thunk flag below. load.scope_symbols is one buffer shared by all functions and holds
  // this function's pairs from here on.
  if (!function || !record.has_type || !GetScopeSymbols(rva, load.scope_symbols, record.scope_block)) return;

  com_ptr_holder_t<IDiaFrameData> frame_data;
  if (frames) frames->frameByRVA(rva, &frame_data);
  // Of the frame record only the locals' size is read: the rest would cost a string and the
  // function's symbol each time.
  DWORD frame_locals = 0;
  if (frame_data) frame_data->get_lengthLocals(&frame_locals);
  host_prepare_frame(function);

  const uint32_t locals = frame_data ? frame_locals : get_frame_size(function);
  // How much larger the database's local area is than the one the PDB states: 0x40 against 0x30
  // gives 0x10. In the opposite case the signed cast makes the difference negative, -0x10, and it
  // is passed on as 0. Without a frame record, the size from get_frame_size takes the PDB's place.
  const int32_t delta = static_cast<int32_t>(function->local_size - locals);
  function_frame_t work{function, host_get_frame(function), ea, delta > 0 ? static_cast<uint32_t>(delta) : 0u};

  if (work.frame) {
    // Made at the first register variable: most functions have none.
    std::optional<std::ostringstream> lines;
    for (const scope_symbol_t& pair : load.scope_symbols) {
      // Scopes at addresses where the database holds no byte are passed over, whatever the
      // location of their data.
      if (!byte_has_value(ModuleAddress(pair.scope_record.relativeVirtualAddress))) continue;
      const DiaSymbol& data = pair.data_record;
      switch (data.locationType) {
      case LocIsRegRel:
        frame_member(work, data, data.display_name());
        break;
      case LocIsEnregistered:
        if (!lines) lines.emplace();
        register_line(*lines, pair);
        break;
      case LocIsStatic:
        // A static local does not touch work, so a function with no other variables has neither
        // its frame saved nor its code analysed again.
        ApplySymbol(data.fetch_symbol(), data, &load.static_names);
        break;
      default:
        break;
      }
    }
    // Saved once after the loop, not for each member placed.
    if (work.changed) host_save_struct(work.frame);
    std::string comment = lines ? lines->str() : std::string();
    if (!comment.empty()) {
      // Each register line ends in a line break; the last one would leave an empty line at the end
      // of the comment.
      comment.pop_back();
      host_set_area_comment(host_functions, function, comment.c_str(), 0);
    }
  }
  // The present flag is tested first, so that a function already marked as a thunk is not written
  // to the database again.
  if (record.symTag == SymTagThunk && !(function->flags & HOST_FUNC_THUNK)) {
    function->flags |= HOST_FUNC_THUNK;
    host_update_area(host_functions, function);
  }
  // Comes last, when the frame has been saved and the thunk flag set, and only when a member
  // placement changed something.
  if (work.changed) host_reanalyze_function(function, function->start, function->end, 1);
}

} // namespace

void ApplyFunctionFrames(own_load_t& load) {
  // Leaves before the wait box is shown, so there is none to close on this path.
  if (load.function_symbols.empty()) return;
  show_wait_box(wait_box_depth, "Applying function frames...");
  message_stream << "[PDB] " << "Loading function frames...";
  // The counters are shared with the other passes; zeroing them makes the totals posted at the end
  // those of this pass alone.
  named_count = typeinfo_count = data_count = function_count = 0;

  com_ptr_holder_t<IDiaEnumFrameData> frames;
  {
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    // The variant owns this string, and VariantClear below frees it because vt says it is a BSTR.
    name.bstrVal = SysAllocString(DiaTable_FrameData);
    load.current_table = nullptr;
    // When the frame data table cannot be had, frames stays null and the pass still runs: frame_of
    // then takes each size from the database.
    if (load.enum_tables && load.enum_tables->Item(name, &load.current_table) == S_OK && load.current_table)
      load.current_table.QueryInterface(&frames);
    load.current_table = nullptr;
    VariantClear(&name);
  }

  for (const frame_function_t& record : load.function_symbols) {
    // Stands outside the try, since the catch-all below could swallow the cancel and go on with
    // the next function. RunDiaLoad turns the thrown code into the load's result and closes the
    // wait box left open here.
    if (user_cancelled()) throw load_result::ended_early;
    try {
      frame_of(load, record, frames);
    } catch (const se_exception& fault) {
      // A processor fault leaves nothing to trust: the load ends.
      report_processor_fault("function frames", fault);
      throw;
    } catch (...) {
      // Any other failure costs only the function it happened in, and the loop goes on with the
      // next one.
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
