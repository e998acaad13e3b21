#include "dbwrite/frame_member.h"

#include <algorithm>

#include "dbwrite/codeview_numbers.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/unique_member.h"
#include "plugin/glue/fatal_exception.h"
#include "plugin/glue/formatted_text.h"
#include "plugin/glue/host_database_helpers.h"
#include "zelk/host_structs.h"
#include "zelk/host_typelib.h"

namespace {

// Gives a same-named member at another offset the first free name "<name>_<n>".
void move_clashing_member(host_struct_record_t* frame, const std::string& name, uint32_t offset) {
  // The host takes an empty name for its first anonymous member.
  if (name.empty()) return;
  const host_member_record_t* clash = host_member_by_name(frame, name.c_str());
  if (!clash) return;
  const uint32_t at = member_offset(clash);
  if (at == offset) return;
  std::string candidate;
  for (uint32_t n = 2;; ++n) {
    assign_format(candidate, "%s_%u", name.c_str(), n);
    if (!host_member_by_name(frame, candidate.c_str())) break;
    if (n == UINT32_MAX) return;
  }
  host_set_member_name(frame, at, candidate.c_str());
}

// The type's one-line text as the member's comment, for a type the host did not take.
void type_comment(host_member_record_t* member, const frame_local_type_t& type) {
  try {
    type_string_t text;
    if (!type.type_text(text)) return;
    char line[1024];
    if (host_print_type_line(line, sizeof line, host_local_type_library, text.bytes(), nullptr, nullptr, nullptr,
                             nullptr) == 0)
      host_set_member_comment(member, line, 1);
  } catch (...) {
    if (handling_fatal_exception()) throw;
  }
}

// The host's member that begins at offset; one that merely covers it is another variable.
host_member_record_t* member_starting_at(host_struct_record_t* frame, uint32_t offset) {
  host_member_record_t* member = host_member_at_offset(frame, offset);
  return member && member_offset(member) == offset ? member : nullptr;
}

} // namespace

bool frame_member_offset(const host_function_record_t& function, uint32_t delta, uint32_t register_id,
                         uint32_t register_offset, uint32_t size, uint32_t& offset) {
  // Copies: the host's record is packed.
  const uint16_t flags = function.flags;
  const uint32_t locals = function.local_size;
  const uint32_t saved = function.saved_registers_size;
  uint32_t base;
  if ((flags & HOST_FUNC_FRAME) && (register_id == codeview::CV_REG_EBP || register_id == codeview::CV_REG_BP))
    base = (flags & HOST_FUNC_BP_FRAME) ? delta : locals;
  else if (register_id == codeview::CV_REG_ESP || register_id == codeview::CV_REG_SP)
    base = delta;
  else
    return false;
  offset = base + register_offset;
  // Below the frame's start, or ending past 4 GiB, it would make the host delete or grow a
  // wrapped range.
  if (static_cast<int32_t>(offset) < 0 || offset + size < offset) return false;
  // The saved registers and the return address lie between the locals and the arguments.
  const uint64_t start = offset, end = start + std::max<uint32_t>(size, 1);
  const uint64_t kept_start = locals, kept_end = kept_start + saved + 4;
  return end <= kept_start || start >= kept_end;
}

void place_frame_member(function_frame_t& frame, const frame_local_t& local, const frame_local_type_t& type) {
  uint32_t size = local.size;
  if (size == 0) size = static_cast<uint32_t>(type.size());
  uint32_t offset;
  if (!frame_member_offset(*frame.function, frame.delta, local.register_id, local.register_offset, size, offset))
    return;

  move_clashing_member(frame.frame, local.name, offset);

  const bool typed = type.has_type();
  item_flags_t flags = 0;
  host_operand_info_t storage{};
  host_operand_info_t* operand = nullptr;
  if (typed) {
    flags = type.data_flags();
    operand = type.operand_info(storage, frame.address);
  }
  const bool data_class = (flags & HOST_FF_CLASS_MASK) == HOST_FF_DATA;
  bool added = false;
  if (data_class) {
    host_delete_struct_members(frame.frame, offset, offset + size);
    frame.changed = true;
    const char* name = local.name.c_str();
    added = add_unique_member(frame.frame, name, offset, flags, operand, size) == 0;
    if (!added) added = add_unique_member(frame.frame, name, offset, HOST_FF_DATA, nullptr, size) == 0;
    if (added) {
      ++named_count;
      ++data_count;
    }
  }
  // The member this pass made, or the host's own that takes the variable's name, takes its
  // type. A data member that could not be added leaves another at the offset, which keeps
  // its own.
  host_member_record_t* member = nullptr;
  if (added)
    member = host_member_at_offset(frame.frame, offset);
  else if (!data_class)
    member = member_starting_at(frame.frame, offset);
  if (typed && member) {
    if (type.set_member_type(frame.frame, member)) {
      ++typeinfo_count;
      frame.changed = true;
    } else {
      type_comment(member, type);
    }
  }
  // An empty name would take the host member's name away.
  if (!data_class && member && !local.name.empty() && host_set_member_name(frame.frame, offset, local.name.c_str())) {
    ++named_count;
    frame.changed = true;
  }
}
