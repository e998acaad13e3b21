// Enumerations and their constants. Ids are node ids above 0xFF000000.
//
// The node of an enumeration holds its attribute word at index -5, tag 'A' (bit 0x1
// bit-mask constants, 0x2 collapsed in listings, bits 3-5 width code); the node of a
// constant holds the owning enumeration's id + 1 at index -2, tag 'A'.
#pragma once

#include "zelk/host_types.h"

extern "C" {
ZELK_HOST_API type_id_t host_enum_by_name(const char* name);
// Creates an enumeration at position index of the list (NO_ADDRESS: at the end) whose values
// have these data flags (the width code gives their size); name nullptr or "": anonymous.
// NO_NODE when the name is not acceptable or another node bears it.
ZELK_HOST_API type_id_t host_add_enum(uint32_t index, const char* name, item_flags_t flags);
// Deletes the enumeration and its constants.
ZELK_HOST_API bool host_delete_enum(type_id_t id);
ZELK_HOST_API const char* host_enum_name(type_id_t id);
ZELK_HOST_API bool host_set_enum_comment(type_id_t id, const char* text, int repeatable);
ZELK_HOST_API const char* host_get_enum_comment(type_id_t id, int repeatable);
ZELK_HOST_API uint32_t host_enum_count(void);
ZELK_HOST_API type_id_t host_enum_by_index(uint32_t index);
// The data flags given at creation; 0 for an id that is no enumeration.
ZELK_HOST_API item_flags_t host_get_enum_flags(type_id_t id);
// Size of a value in bytes, 0 when the flags give none.
ZELK_HOST_API uint32_t host_enum_width(type_id_t id);
// Adds a constant (bmask 0xFFFFFFFF: not a bit-mask constant): 0 added, 1 the name is used
// by a constant already (of any enumeration), 2 the name is not acceptable, 3 no such
// enumeration, other values other errors.
ZELK_HOST_API int add_const(type_id_t id, const char* name, uint32_t value, uint32_t bmask);
ZELK_HOST_API type_id_t host_enum_const_by_name(const char* name);
ZELK_HOST_API uint32_t host_enum_const_count(type_id_t id);
// Constants in the order they were added.
ZELK_HOST_API type_id_t host_enum_const_by_index(type_id_t id, uint32_t index);
ZELK_HOST_API const char* host_enum_const_name(type_id_t cid);
ZELK_HOST_API uint32_t host_enum_const_value(type_id_t cid);
// The enumeration a constant belongs to, NO_NODE when cid is no constant.
ZELK_HOST_API type_id_t host_enum_const_enum(type_id_t cid);
}
