// Structures, unions and their members.
//
// A structure's id is the id of the node named after it, so host_node_by_name finds a
// structure by its name. A record handed out stays valid until its structure (or member)
// is deleted; the property word of a structure may be changed by the caller and is
// committed by host_save_struct (bit 0x2, union, stays the host's).
#pragma once

#include "zelk/host_records.h"

extern "C" {
// Creates a structure (is_union 0) or union at position index of the list (NO_ADDRESS: at the
// end); name nullptr or "": anonymous. Returns its id (never 0), NO_NODE when the name is
// not acceptable or another node bears it.
ZELK_HOST_API type_id_t host_add_struct(uint32_t index, const char* name, int is_union);
ZELK_HOST_API host_struct_record_t* host_get_struct(type_id_t id);
ZELK_HOST_API type_id_t host_struct_by_name(const char* name);
ZELK_HOST_API const char* host_struct_name(type_id_t id);
ZELK_HOST_API uint32_t host_struct_count(void);
ZELK_HOST_API type_id_t host_struct_by_index(uint32_t index);
ZELK_HOST_API address_size_t host_struct_size(const host_struct_record_t* sptr);
ZELK_HOST_API bool host_save_struct(host_struct_record_t* sptr);
ZELK_HOST_API bool host_delete_struct(host_struct_record_t* sptr);
ZELK_HOST_API bool host_set_struct_comment(type_id_t id, const char* text, int repeatable);
ZELK_HOST_API const char* host_get_struct_comment(type_id_t id, int repeatable);

// Adds a member: name nullptr or "": anonymous; offset NO_ADDRESS: after the last member (in
// a union the offset is not used: members go at the end, start_offset is their ordinal and end_offset
// their size); data flags (class 0x400 and width), operand information (structure id for
// width 6, enum id for the enum representation), size (a whole number of elements; for a
// structure at least its size, since the padding after its last member is not known here;
// 0 for an array of unknown length at or after the end of a structure, not a union).
// 0 ok; -1 the name is taken in this structure or not acceptable; -2 the member would
// overlap another or run past the address space (in a frame: past 2 GiB, a place below the
// frame wrapped); -3 bad size; -4 not a structure record;
// -5 bad operand information (also a structure that would hold itself); -6 other (flags
// that are no data flags).
ZELK_HOST_API int host_add_struct_member(host_struct_record_t* sptr, const char* name, address_t offset,
                                         item_flags_t flags, const host_operand_info_t* opinfo, address_size_t size);
// name nullptr or "": the first anonymous member.
ZELK_HOST_API host_member_record_t* host_member_by_name(host_struct_record_t* sptr, const char* name);
// The member that covers offset (in a union: the first member at least offset + 1 bytes large).
ZELK_HOST_API host_member_record_t* host_member_at_offset(host_struct_record_t* sptr, address_t offset);
ZELK_HOST_API host_member_record_t* host_member_by_index(host_struct_record_t* sptr, uint32_t index);
// "" for an anonymous member, nullptr for a record that is none of the host's.
ZELK_HOST_API const char* host_member_name(const host_member_record_t* mptr);
// Names the member covering offset (nullptr or "": no name); true when it bears the name now.
ZELK_HOST_API bool host_set_member_name(host_struct_record_t* sptr, address_t offset, const char* name);
// Deletes the members that start in [start, end) (a union: ordinals); returns how many.
ZELK_HOST_API int host_delete_struct_members(host_struct_record_t* sptr, address_t start, address_t end);
ZELK_HOST_API bool host_set_member_comment(host_member_record_t* mptr, const char* text, int repeatable);
ZELK_HOST_API const char* host_get_member_comment(const host_member_record_t* mptr, int repeatable);
// Sets the type string of a member; false when it is malformed, no data type (void, a
// function) or of a known size other than the member's (a structure, or an array of them:
// above it). flags: accepted, not used.
ZELK_HOST_API bool host_set_member_type(host_struct_record_t* sptr, host_member_record_t* mptr,
                                        const uint8_t* type, int flags);
// The type string of a member, nullptr when it has none.
ZELK_HOST_API const uint8_t* host_get_member_type(const host_member_record_t* mptr);
}
