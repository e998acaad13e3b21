// C entry points of host_code.h: decoder, instructions, cross references, analysis, SP.
#include <algorithm>
#include <cstring>
#include <string>

#include "code/auto_analysis.h"
#include "code/code_flow.h"
#include "code/function_table.h"
#include "code/instruction_types.h"
#include "code/jump_tables.h"
#include "code/settled_code.h"
#include "code/stack_analysis.h"
#include "code/x86_decoder.h"
#include "code/xref_table.h"
#include "core/guarded.h"
#include "database/database.h"
#include "zelk/host_code.h"

using zelk::db;
using namespace zelk::code;
// Every entry point keeps exceptions (only bad_alloc can come) inside the host.
using zelk::guarded;

namespace {

// A walk block: which direction it goes and with which flags.
constexpr uint8_t kWalkTo = 1, kWalkFrom = 2;

// Writes one step's result into the caller's block. When nothing is found only reserved changes: 0
// matches neither direction, so a further host_next_ call on the block fails, while from and to
// still hold the last reference.
bool fill_walk(host_xref_walk_t* walk, const std::optional<Xref>& x, uint8_t direction, int flags) {
  if (!x) {
    walk->reserved = 0;
    return false;
  }
  walk->from = x->from;
  walk->to = x->to;
  walk->iscode = host_xref_is_code(x->type) ? 1 : 0;
  walk->type = x->type;
  walk->user = x->user ? 1 : 0;
  // The block is the walk's whole state: from and to say where the next step resumes, cursor
  // carries the flags because the host_next_ calls take none, and the direction stops a walk begun
  // with kWalkTo from being continued as kWalkFrom.
  walk->reserved = direction;
  walk->cursor = static_cast<uint32_t>(flags);
  return true;
}

bool valid_xref_type(uint8_t type) {
  return type == HOST_XREF_CALL || type == HOST_XREF_JUMP || type == HOST_XREF_OFFSET ||
         type == HOST_XREF_READ || type == HOST_XREF_WRITE;
}

// Both addresses are tried because ea may be a function's end, which lies outside it: for a
// function over [0x1000, 0x1010) and ea 0x1010, only 0x100F finds it. When both fall in one
// function, its start is queued twice but popped once.
void mark_stack_dirty_around(address_t ea) {
  for (address_t a : {ea - 1, ea}) {
    if (zelk::functions::FunctionEntry* f = zelk::functions::functions().entry_at(a)) {
      f->extra.stack_dirty = true;
      analysis().queue_stack(f->record.start);
    }
  }
}

// The instruction holding from analyses its references again: they are not the analysis'
// own any more.
void forget_settled_at(address_t from) {
  // Goes back far enough to take in an instruction that merely contains from, stopping at 0 where
  // the subtraction would wrap. The end is computed in 64 bits, so that from 0xFFFFFFFF gives
  // 0x100000000 and not 0.
  settled_code().forget(from >= kMaxInsnLength ? from - kMaxInsnLength : 0, uint64_t(from) + 1);
}

}  // namespace

extern "C" {

// Overwritten by each host_decode_insn. The other entry points here decode into a local, so a
// caller's result survives them.
ZELK_HOST_API host_decoded_insn_t host_decoded_insn{};

ZELK_HOST_API int host_decode_insn(address_t ea) {
  return guarded(0, [&] { return decode_at(ea, host_decoded_insn); });
}

ZELK_HOST_API bool host_insn_has_feature(uint16_t instruction_type, uint32_t mask) {
  // An unknown type has no features. One shared bit is enough, and an empty mask gives false.
  const InstructionTypeInfo* info = instruction_type_info(instruction_type);
  return info && (info->features & mask) != 0;
}

ZELK_HOST_API bool host_is_call_insn(address_t ea) {
  return guarded(false, [&] {
    host_decoded_insn_t insn;
    return decode_at(ea, insn) > 0 && host_insn_has_feature(insn.instruction_type, HOST_CF_CALL);
  });
}

ZELK_HOST_API int host_create_insn(address_t ea) {
  return guarded(0, [&] {
    if (!make_insn(ea)) return 0;
    // Only queued: the flow from ea is followed when host_wait_for_analysis runs.
    analysis().queue_code(ea);
    return 1;
  });
}

ZELK_HOST_API uint64_t host_table_end(address_t ea) {
  return guarded(uint64_t(ea), [&] { return jump_tables().end_of_table_starting_at(ea); });
}

ZELK_HOST_API bool host_mark_table(address_t ea) {
  return guarded(false, [&] { return jump_tables().mark_table(ea); });
}

// Returns the full text length even when buf is too small, and a null buf or zero size just
// measures. A 12-character text with size 8 copies 7 characters and the terminator, and returns
// 12.
ZELK_HOST_API size_t host_insn_text(address_t ea, char* buf, size_t size) {
  return guarded(size_t(0), [&] {
    std::string text;
    host_decoded_insn_t insn;
    if (!is_code_head(ea) || decode_at(ea, insn, &text) <= 0) text.clear();
    if (buf && size) {
      size_t n = std::min(text.size(), size - 1);
      std::memcpy(buf, text.data(), n);
      buf[n] = '\0';
    }
    return text.size();
  });
}

ZELK_HOST_API const char* host_instruction_type_name(uint16_t instruction_type) {
  const InstructionTypeInfo* info = instruction_type_info(instruction_type);
  return info ? info->name : "";
}

ZELK_HOST_API bool host_first_xref_to(host_xref_walk_t* walk, address_t ea, int flags) {
  if (!walk) return false;
  return guarded(false, [&] { return fill_walk(walk, xrefs().next_to(ea, std::nullopt, flags), kWalkTo, flags); });
}

ZELK_HOST_API bool host_next_xref_to(host_xref_walk_t* walk) {
  // Also refuses a walk that has ended, whose reserved is 0.
  if (!walk || walk->reserved != kWalkTo) return false;
  return guarded(false, [&] {
    int flags = static_cast<int>(walk->cursor);
    return fill_walk(walk, xrefs().next_to(walk->to, walk->from, flags), kWalkTo, flags);
  });
}

ZELK_HOST_API bool host_first_xref_from(host_xref_walk_t* walk, address_t ea, int flags) {
  if (!walk) return false;
  return guarded(false, [&] { return fill_walk(walk, xrefs().next_from(ea, std::nullopt, flags), kWalkFrom, flags); });
}

ZELK_HOST_API bool host_next_xref_from(host_xref_walk_t* walk) {
  if (!walk || walk->reserved != kWalkFrom) return false;
  return guarded(false, [&] {
    int flags = static_cast<int>(walk->cursor);
    return fill_walk(walk, xrefs().next_from(walk->from, walk->to, flags), kWalkFrom, flags);
  });
}

ZELK_HOST_API bool host_add_xref(address_t from, address_t to, uint8_t type) {
  if (!valid_xref_type(type)) return false;
  return guarded(false, [&] {
    // The source needs only a segment, but the target must be an enabled address.
    if (!db().segment_at(from) || !db().space().is_enabled(to)) return false;
    forget_settled_at(from);
    return xrefs().add(from, to, type, true);
  });
}

ZELK_HOST_API bool host_delete_xref(address_t from, address_t to) {
  return guarded(false, [&] {
    forget_settled_at(from);
    return xrefs().remove(from, to);
  });
}

ZELK_HOST_API void host_analyze_range(address_t start, address_t end) {
  guarded(0, [&] {
    analysis().queue_range(start, end);
    return 0;
  });
}

ZELK_HOST_API bool host_wait_for_analysis(void) {
  // False leaves the remaining work queued, so a later wait goes on with it.
  return guarded(false, [&] { return analysis().run(); });
}

ZELK_HOST_API void host_interrupt_analysis(int waits) { analysis().interrupt(waits); }

ZELK_HOST_API bool host_analysis_queue_empty(void) { return analysis().empty(); }

ZELK_HOST_API signed_offset_t host_get_sp_delta(host_function_record_t* pfn, address_t ea) {
  return guarded(signed_offset_t(0), [&] {
    zelk::functions::FunctionEntry* f = zelk::functions::functions().entry_of(pfn);
    // An unknown record gives 0, which a caller cannot tell from a real 0.
    return f ? sp_change_at(*f, ea) : 0;
  });
}

ZELK_HOST_API signed_offset_t host_get_spd(host_function_record_t* pfn, address_t ea) {
  return guarded(signed_offset_t(0), [&] {
    zelk::functions::FunctionEntry* f = zelk::functions::functions().entry_of(pfn);
    return f ? sp_delta_at(*f, ea) : 0;
  });
}

ZELK_HOST_API bool host_add_user_sp_change(address_t ea, signed_offset_t delta) {
  return guarded(false, [&] {
    // ea - 1 admits a change placed right at a segment's end.
    if (!db().segment_at(ea) && !db().segment_at(ea - 1)) return false;
    // Replaces an earlier change at ea; a delta of 0 is stored as an entry too.
    user_sp_changes()[ea] = delta;
    mark_stack_dirty_around(ea);
    return true;
  });
}

ZELK_HOST_API bool host_get_user_sp_change(address_t ea, signed_offset_t* delta) {
  auto& user = user_sp_changes();
  auto it = user.find(ea);
  if (it == user.end()) return false;
  // A null delta just asks whether a change exists; when none does, *delta is left alone.
  if (delta) *delta = it->second;
  return true;
}

ZELK_HOST_API bool host_delete_user_sp_change(address_t ea) {
  return guarded(false, [&] {
    if (!user_sp_changes().erase(ea)) return false;
    mark_stack_dirty_around(ea);
    return true;
  });
}

}  // extern "C"
