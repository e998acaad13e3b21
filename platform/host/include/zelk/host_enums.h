// Enumerations and their constants. Ids are above 0xFF000000.
#pragma once

#include "zelk/host_types.h"

extern "C" {
ZELK_HOST_API tid_t host_enum_by_name(const char* name);
// Creates an enumeration; name nullptr: anonymous. BADNODE when the name is invalid or taken.
ZELK_HOST_API tid_t host_add_enum(uint32_t index, const char* name, flags_t flags);
ZELK_HOST_API bool host_delete_enum(tid_t id);
ZELK_HOST_API const char* host_enum_name(tid_t id);
ZELK_HOST_API bool host_set_enum_comment(tid_t id, const char* text, int repeatable);
ZELK_HOST_API const char* host_get_enum_comment(tid_t id, int repeatable);
ZELK_HOST_API uint32_t host_enum_count(void);
ZELK_HOST_API tid_t host_enum_by_index(uint32_t index);
// Adds a constant: 0 added, 1 the name is used already, 2 invalid name, 3 bad enum, other errors.
ZELK_HOST_API int add_const(tid_t id, const char* name, uint32_t value, uint32_t bmask);
ZELK_HOST_API tid_t host_enum_const_by_name(const char* name);
ZELK_HOST_API uint32_t host_enum_const_count(tid_t id);
ZELK_HOST_API tid_t host_enum_const_by_index(tid_t id, uint32_t index);
ZELK_HOST_API const char* host_enum_const_name(tid_t cid);
ZELK_HOST_API uint32_t host_enum_const_value(tid_t cid);
}
