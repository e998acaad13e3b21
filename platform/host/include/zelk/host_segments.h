// Areas: segments and functions are kept in area containers.
#pragma once

#include "zelk/host_records.h"

struct host_area_container_t; // opaque

extern "C" {
ZELK_HOST_API extern host_area_container_t* host_segments;
ZELK_HOST_API extern host_area_container_t* host_functions;

ZELK_HOST_API uint32_t host_area_count(host_area_container_t* container);
// The record at an index (host_segment_record_t* or host_function_record_t*), nullptr out of range.
ZELK_HOST_API void* host_area_by_index(host_area_container_t* container, uint32_t index);
ZELK_HOST_API void* host_area_at(host_area_container_t* container, address_t ea);
ZELK_HOST_API bool host_update_area(host_area_container_t* container, void* record);
ZELK_HOST_API bool host_set_area_comment(host_area_container_t* container, void* record, const char* text, int repeatable);
ZELK_HOST_API const char* host_get_area_comment(host_area_container_t* container, void* record, int repeatable);

ZELK_HOST_API host_segment_record_t* host_segment_at(address_t ea);
ZELK_HOST_API const char* host_segment_name(const host_segment_record_t* seg);
}
