#include "dbwrite/function_over_code.h"

#include <algorithm>

#include "zelk/host_bytes.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_segments.h"

namespace {

// How many bytes from address the function's code may take: the PDB's size, but never past
// the end of the segment holding the address, so that a wrong size cannot undefine what
// follows.
uint32_t bounded_code_size(uint32_t address, uint64_t size) {
  const host_segment_record_t* segment = host_segment_at(address);
  if (!segment || segment->end <= address) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(size, segment->end - address));
}

void make_instructions(uint32_t address, uint32_t length) {
  host_undefine_range(address, length, 0);
  const uint32_t end = address + length;
  for (uint32_t current = address; current < end;) {
    // A table known there stays data.
    if (const uint64_t table_end = host_table_end(current); table_end != current && host_mark_table(current)) {
      current = static_cast<uint32_t>(std::min<uint64_t>(table_end, end));
      continue;
    }
    if (!host_create_insn(current)) break;
    const uint32_t next = host_item_end(current);
    if (next <= current) break;
    current = next;
  }
}

// The function that covered an address before it was removed.
struct removed_function {
  uint32_t start = NO_ADDRESS;
  uint16_t flags = 0;
};

removed_function remove_covering_function(uint32_t address) {
  removed_function removed;
  if (const host_function_record_t* covering = host_function_at(address)) {
    removed.start = covering->start;
    removed.flags = covering->flags;
  }
  if (!host_delete_function_at(address)) removed.start = NO_ADDRESS;
  return removed;
}

// The removed function made again from its start: it now ends where the new one begins.
void make_again(const removed_function& removed) {
  if (removed.start == NO_ADDRESS) return;
  const host_function_record_t* there = host_function_at(removed.start);
  if (there && there->start == removed.start) return;
  if (!host_add_function(removed.start, NO_ADDRESS)) return;
  host_function_record_t* made = host_function_at(removed.start);
  if (!made) return;
  // The kind the function had (thunk, far); the frame and the stack analysis the host redoes.
  constexpr uint16_t kept_flags = HOST_FUNC_FAR | HOST_FUNC_THUNK;
  const uint16_t flags = made->flags | (removed.flags & kept_flags);
  if (flags == made->flags) return;
  made->flags = flags;
  host_update_area(host_functions, made);
}

}  // namespace

bool make_function_over_code(uint32_t address, uint64_t size) {
  const host_function_record_t* existing = host_function_at(address);
  if (existing && existing->start == address) return false;
  const removed_function removed = remove_covering_function(address);
  if (const uint32_t length = size ? bounded_code_size(address, size) : 0) make_instructions(address, length);
  const bool made = host_add_function(address, NO_ADDRESS) != 0;
  make_again(removed);
  return made;
}
