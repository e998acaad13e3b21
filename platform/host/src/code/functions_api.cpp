// C entry points of host_functions.h: functions and their frames.
#include "code/auto_analysis.h"
#include "code/function_maker.h"
#include "code/function_table.h"
#include "code/stack_analysis.h"
#include "core/guarded.h"
#include "database/database.h"
#include "types/structures.h"
#include "zelk/host_functions.h"

using zelk::functions::FunctionEntry;
using zelk::functions::functions;
// Every entry point keeps exceptions (only bad_alloc can come) inside the host.
using zelk::guarded;

extern "C" {

ZELK_HOST_API int host_add_function(address_t ea, address_t end) {
  // Should an exception stop the work halfway, the fallback 0 is what the caller gets, so it must
  // stay a value that means failure.
  return guarded(0, [&] { return zelk::functions::make_function(ea, end); });
}

ZELK_HOST_API bool host_cover_function_range(address_t ea, address_t end) {
  return guarded(false, [&] { return zelk::functions::cover_range(ea, end); });
}

ZELK_HOST_API bool host_delete_function_at(address_t ea) {
  return guarded(false, [&] { return zelk::functions::delete_function(ea); });
}

ZELK_HOST_API host_function_record_t* host_function_at(address_t ea) {
  // The result passes through void* so that the fallback and the lambda agree on one type, and is
  // cast back here.
  return static_cast<host_function_record_t*>(guarded(static_cast<void*>(nullptr), [&]() -> void* {
    return functions().record_at(ea);
  }));
}

ZELK_HOST_API void host_queue_function(address_t ea) {
  guarded(0, [&] {
    // An address outside the segments is dropped without a word, as the caller gets no result.
    if (zelk::db().segment_at(ea)) zelk::code::analysis().queue_function(ea);
    return 0;
  });
}

ZELK_HOST_API void host_reanalyze_function(host_function_record_t* pfn, address_t start, address_t end, int) {
  guarded(0, [&] {
    FunctionEntry* f = functions().entry_of(pfn);
    if (!f) return 0;
    // The range asked for, kept within the function.
    if (start < f->record.start || start >= f->record.end) start = f->record.start;
    // Must follow the clamp of start, which it compares with. In a function 0x1000-0x1100, a
    // request for 0x1080-0x1200 becomes 0x1080-0x1100, and one for 0x0F00-0x0F80 becomes the whole
    // function.
    if (end > f->record.end || end <= start) end = f->record.end;
    zelk::code::analysis().queue_range(start, end);
    zelk::code::mark_stack_suspect(*f);
    return 0;
  });
}

ZELK_HOST_API bool host_prepare_frame(host_function_record_t* pfn) {
  return guarded(false, [&] {
    FunctionEntry* f = functions().entry_of(pfn);
    if (!f) return false;
    zelk::code::ensure_stack(*f);
    auto& structs = zelk::types::structs();
    // The id alone is not enough: when its structure is gone, a new one is made and replaces the
    // id. A repeated call with a live frame adds nothing.
    if (f->record.frame != NO_NODE && structs.get(f->record.frame)) return true;
    // A frame is an anonymous structure of its own, left out of the list of structures.
    type_id_t id = structs.add(NO_ADDRESS, "", false, false);
    if (id == NO_NODE) return false;
    f->record.frame = id;
    return true;
  });
}

ZELK_HOST_API host_struct_record_t* host_get_frame(host_function_record_t* pfn) {
  FunctionEntry* f = functions().entry_of(pfn);
  // Makes no frame itself: host_prepare_frame has to succeed first, or the caller gets null.
  if (!f || f->record.frame == NO_NODE) return nullptr;
  zelk::types::Structure* s = zelk::types::structs().get(f->record.frame);
  return s ? &s->rec : nullptr;
}

ZELK_HOST_API address_size_t host_frame_size(const host_function_record_t* pfn) {
  FunctionEntry* f = functions().entry_of(pfn);
  if (!f) return 0;
  // If the analysis throws, the size is still computed, from the fields as they stand.
  guarded(0, [&] {
    zelk::code::ensure_stack(*f);
    return 0;
  });
  const host_function_record_t& r = f->record;
  // Widened before the first addition so the sum cannot wrap: locals 0x20, saved registers 8 and
  // purged 12 give 32 + 8 + 4 + 12 = 56.
  uint64_t size = uint64_t(r.local_size) + r.saved_registers_size + 4 + r.purged_bytes;
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<address_size_t>(size);
}

}  // extern "C"
