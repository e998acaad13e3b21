// Source lines and source-file ranges.
#pragma once

#include "zelk/host_types.h"

extern "C" {
ZELK_HOST_API bool host_set_source_line(address_t ea, uint32_t line);
// Line recorded at ea, NO_ADDRESS when none.
ZELK_HOST_API uint32_t host_get_source_line(address_t ea);
ZELK_HOST_API bool host_add_source_file_range(address_t start, address_t end, const char* file);
ZELK_HOST_API const char* host_source_file_at(address_t ea);
}
