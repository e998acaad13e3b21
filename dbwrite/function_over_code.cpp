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
  const bool starts_here = existing && existing->start == address;
  const uint32_t length = size ? bounded_code_size(address, size) : 0;
  if (starts_here) {
    // The host made it before: its flow may have missed code the length still holds.
    if (length) host_cover_function_range(address, address + length);
    return false;
  }
  const removed_function removed = remove_covering_function(address);
  // The host's guess at what the first byte holds (data, the tail of an instruction it
  // decoded from elsewhere) gives way.
  if (length && (host_get_flags(address) & HOST_FF_CLASS_MASK) != HOST_FF_CODE) host_undefine_range(address, 1, 0);
  const bool made = host_add_function(address, NO_ADDRESS) != 0;
  if (made && length) host_cover_function_range(address, address + length);
  make_again(removed);
  return made;
}
