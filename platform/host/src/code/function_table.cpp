/*
 * Holds the program's functions and controls what callers can change through the records handed
 * out. Lookups by index or address bring the stack analysis up to date first; a caller may then
 * edit the record and pass it to update, which restores the range from extra and has the frame's
 * members moved to suit new sizes. The range itself changes through truncate and widen, which
 * write both copies.
 */
#include "code/function_table.h"

#include "code/stack_analysis.h"
#include "types/structures.h"
#include "zelk/host_functions.h"

namespace zelk::functions {

FunctionEntry* FunctionTable::add(address_t start, address_t end) {
  host_function_record_t rec{};
  rec.start = start;
  rec.end = end;
  rec.frame = NO_NODE;
  FunctionExtra extra;
  extra.start = start;
  extra.end = end;
  FunctionEntry* e = functions_.add(rec, std::move(extra));
  ++generation_;
  return e;
}

bool FunctionTable::remove(address_t start) {
  FunctionEntry* e = entry_starting_at(start);
  if (!e) return false;
  ++generation_;
  return functions_.remove(start);
}

FunctionEntry* FunctionTable::entry_starting_at(address_t ea) {
  // Asked of callees anywhere: the last place is left for the runs of entry_at.
  FunctionEntry* e = functions_.entry_at(ea);
  return e && e->record.start == ea ? e : nullptr;
}

void* FunctionTable::record_by_index(uint32_t index) {
  if (index >= functions_.count()) return nullptr;
  FunctionEntry* e = functions_.entries()[index];
  code::ensure_stack(*e);
  return &e->record;
}

void* FunctionTable::record_at(address_t ea) {
  FunctionEntry* e = entry_at(ea);
  if (!e) return nullptr;
  code::ensure_stack(*e);
  return &e->record;
}

// The end must fall strictly inside the range, so the function never becomes empty; its start, the
// container's order, stays.
bool FunctionTable::truncate(FunctionEntry* e, address_t end) {
  if (!e || end <= e->record.start || end >= e->record.end) return false;
  e->record.end = e->extra.end = end;
  e->extra.stack_dirty = true;
  return true;
}

bool FunctionTable::widen(FunctionEntry* e, address_t end) {
  if (!e || end <= e->record.end) return false;
  e->record.end = e->extra.end = end;
  e->extra.stack_dirty = true;
  return true;
}

bool FunctionTable::update(void* record) {
  FunctionEntry* e = entry_of(record);
  if (!e) return false;
  ++generation_;
  // Only the flags and sizes are the caller's to change; the frame's members keep their
  // places when the sizes changed.
  e->record.start = e->extra.start;
  e->record.end = e->extra.end;
  frame_sizes_changed(*e, e->extra.laid_local_size, e->extra.laid_saved_registers_size);
  return true;
}

void frame_sizes_changed(FunctionEntry& f, uint32_t old_local, uint16_t old_saved) {
  const uint32_t local = f.record.local_size;
  const uint16_t saved = f.record.saved_registers_size;
  // Noted before the early return, so that the next update measures from these sizes even when
  // there is no frame yet.
  f.extra.laid_local_size = local;
  f.extra.laid_saved_registers_size = saved;
  if ((local == old_local && saved == old_saved) || f.record.frame == NO_NODE) return;
  types::Structure* s = types::structs().get(f.record.frame);
  if (!s || s->members.empty()) return;
  // Signed, as sizes may shrink. With local 0x10 to 0x18 and saved 4 to 8, below is 8 and
  // from_return 12: the return address goes from 0x14 to 0x20.
  const int64_t below = int64_t(local) - int64_t(old_local);
  const int64_t from_return = below + int64_t(saved) - int64_t(old_saved);
  types::structs().move_members(*s, uint64_t(old_local) + old_saved, below, from_return);
}

FunctionTable& functions() {
  static FunctionTable table;
  return table;
}

}  // namespace zelk::functions

extern "C" {
// The static inside functions() is built on first call, so this pointer is good whatever the order
// of static initialization.
ZELK_HOST_API host_area_container_t* host_functions = &zelk::functions::functions();
}
