// Functions and their frames.
//
// Functions are the areas of host_functions (host_area_* of host_segments.h): one
// contiguous range [start, end) each, never overlapping. A frame is an anonymous structure
// owned by its function (host_function_record_t::frame); its offsets count from the lowest
// address of the frame:
//   [0, local_size)                         local variables
//   [local_size, local_size + saved_registers_size)           saved registers (the frame pointer among them)
//   [local_size + saved_registers_size, ... + 4)          the return address
//   above that                          the arguments
// With HOST_FUNC_FRAME the frame pointer holds the address of offset local_size.
#pragma once

#include "zelk/host_segments.h"

extern "C" {
// Creates a function at ea; end NO_ADDRESS: the host finds it by following the code flow
// (instructions are made on the way). Fails (0) when ea is not code and cannot be made
// code, or when the range overlaps another function. The auto-analysis then makes
// functions at the call targets and works out the SP changes and the frame.
ZELK_HOST_API int host_add_function(address_t ea, address_t end);
// Makes the function starting at ea span at least [ea, end), as a debug record's length says:
// functions starting inside the range are deleted, the end moves up to end when it lies below,
// and every byte of the range that no item holds is made an instruction, one after the other
// (jump tables, data and the code already there stay). False when no function starts at ea.
ZELK_HOST_API bool host_cover_function_range(address_t ea, address_t end);
// Deletes the function covering ea (with its frame); false when there is none.
ZELK_HOST_API bool host_delete_function_at(address_t ea);
ZELK_HOST_API host_function_record_t* host_function_at(address_t ea);
// Queues ea for the auto-analysis as the start of a function (entry points).
ZELK_HOST_API void host_queue_function(address_t ea);
// Analyses a function's range again (instructions, references, SP changes, frame layout);
// flags are the caller's and not used.
ZELK_HOST_API void host_reanalyze_function(host_function_record_t* pfn, address_t start, address_t end, int flags);

// Frames: host_prepare_frame makes the frame structure when the function has none and
// sizes it after the function's layout; host_get_frame gives it, nullptr when none.
ZELK_HOST_API bool host_prepare_frame(host_function_record_t* pfn);
ZELK_HOST_API host_struct_record_t* host_get_frame(host_function_record_t* pfn);
// Bytes of the whole frame: locals, saved registers, return address and arguments.
ZELK_HOST_API address_size_t host_frame_size(const host_function_record_t* pfn);
}
