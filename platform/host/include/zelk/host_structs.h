// Structures, unions and their members.
#pragma once

#include "zelk/host_records.h"

extern "C" {
// Creates a structure (is_union 0) or union; name nullptr: anonymous. Returns its id
// (never 0), BADNODE when the name is invalid or taken.
ZELK_HOST_API tid_t host_add_struct(uint32_t index, const char* name, int is_union);
ZELK_HOST_API host_struct_record_t* host_get_struct(tid_t id);
ZELK_HOST_API tid_t host_struct_by_name(const char* name);
ZELK_HOST_API const char* host_struct_name(tid_t id);
ZELK_HOST_API asize_t host_struct_size(const host_struct_record_t* sptr);
ZELK_HOST_API bool host_save_struct(host_struct_record_t* sptr);
ZELK_HOST_API bool host_delete_struct(host_struct_record_t* sptr);
ZELK_HOST_API bool host_set_struct_comment(tid_t id, const char* text, int repeatable);
ZELK_HOST_API const char* host_get_struct_comment(tid_t id, int repeatable);

// Adds a member: offset (BADADDR appends; in a union the ordinal), data flags, operand
// information, size. 0 ok; -1 the name is taken or invalid; -2 bad offset; -3 bad size;
// -4 bad structure id; -5 bad operand information; -6 other.
ZELK_HOST_API int host_add_struct_member(host_struct_record_t* sptr, const char* name, ea_t offset,
                                         flags_t flags, const host_operand_info_t* opinfo, asize_t size);
ZELK_HOST_API host_member_record_t* host_member_by_name(host_struct_record_t* sptr, const char* name);
// The member that covers offset.
ZELK_HOST_API host_member_record_t* host_member_at_offset(host_struct_record_t* sptr, ea_t offset);
ZELK_HOST_API host_member_record_t* host_member_by_index(host_struct_record_t* sptr, uint32_t index);
ZELK_HOST_API const char* host_member_name(const host_member_record_t* mptr);
ZELK_HOST_API bool host_set_member_name(host_struct_record_t* sptr, ea_t offset, const char* name);
ZELK_HOST_API int host_delete_struct_members(host_struct_record_t* sptr, ea_t start, ea_t end);
ZELK_HOST_API bool host_set_member_comment(host_member_record_t* mptr, const char* text, int repeatable);
ZELK_HOST_API const char* host_get_member_comment(const host_member_record_t* mptr, int repeatable);
ZELK_HOST_API bool host_set_member_type(host_struct_record_t* sptr, host_member_record_t* mptr,
                                        const uint8_t* type, int flags);
// The type string of a member, nullptr when it has none.
ZELK_HOST_API const uint8_t* host_get_member_type(const host_member_record_t* mptr);
}
