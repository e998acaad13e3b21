#include "functions/function_table.h"

#include "code/stack_analysis.h"
#include "types/structures.h"
#include "zelk/host_functions.h"

namespace zelk::functions {

void RecordIndex::insert(FunctionEntry* e) {
  // Kept at most half full: the runs stay short.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  size_t i = slot_of(&e->record);
  while (slots_[i] && slots_[i] != e) i = (i + 1) & (slots_.size() - 1);
  if (!slots_[i]) ++size_;
  slots_[i] = e;
}

void RecordIndex::erase(const FunctionEntry* e) {
  if (slots_.empty()) return;
  const size_t mask = slots_.size() - 1;
  size_t i = slot_of(&e->record);
  while (slots_[i] != e) {
    if (!slots_[i]) return;
    i = (i + 1) & mask;
  }
  // The entries after the freed slot in its run move back to it unless their own slot lies
  // after it (cyclically), so that every entry stays reachable from its slot.
  for (size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
    const size_t home = slot_of(&slots_[j]->record);
    if (((j - home) & mask) >= ((j - i) & mask)) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = nullptr;
  --size_;
}

void RecordIndex::grow() {
  std::vector<FunctionEntry*> old;
  old.swap(slots_);
  bits_ = old.empty() ? 6 : bits_ + 1;
  slots_.assign(size_t(1) << bits_, nullptr);
  size_ = 0;
  for (FunctionEntry* e : old)
    if (e) insert(e);
}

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
  if (e) by_record_.insert(e);
  return e;
}

bool FunctionTable::remove(address_t start) {
  FunctionEntry* e = entry_starting_at(start);
  if (!e) return false;
  by_record_.erase(e);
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
  FunctionEntry* e = functions_.entries()[index].get();
  code::ensure_stack(*e);
  return &e->record;
}

void* FunctionTable::record_at(address_t ea) {
  FunctionEntry* e = entry_at(ea);
  if (!e) return nullptr;
  code::ensure_stack(*e);
  return &e->record;
}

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
  f.extra.laid_local_size = local;
  f.extra.laid_saved_registers_size = saved;
  if ((local == old_local && saved == old_saved) || f.record.frame == NO_NODE) return;
  types::Structure* s = types::structs().get(f.record.frame);
  if (!s || s->members.empty()) return;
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
ZELK_HOST_API host_area_container_t* host_functions = &zelk::functions::functions();
}
