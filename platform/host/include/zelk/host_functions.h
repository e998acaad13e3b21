// Functions and their frames.
#pragma once

#include "zelk/host_segments.h"

extern "C" {
// Creates a function at ea; end BADADDR: the host finds it. Nonzero on success.
ZELK_HOST_API int host_add_function(ea_t ea, ea_t end);
ZELK_HOST_API bool host_delete_function_at(ea_t ea);
ZELK_HOST_API host_function_record_t* host_function_at(ea_t ea);
// Re-analyses a function's range after changes to its frame.
ZELK_HOST_API void host_reanalyze_function(host_function_record_t* pfn, ea_t start, ea_t end, int flags);

// Frames: a structure per function, members at offsets relative to the frame's base.
ZELK_HOST_API bool host_prepare_frame(host_function_record_t* pfn);
ZELK_HOST_API host_struct_record_t* host_get_frame(host_function_record_t* pfn);
}
