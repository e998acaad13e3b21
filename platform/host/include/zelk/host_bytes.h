// Bytes, flags and items of the 32-bit address space.
#pragma once

#include "zelk/host_records.h"

extern "C" {
ZELK_HOST_API item_flags_t host_get_flags(address_t ea);
ZELK_HOST_API bool host_address_in_program(address_t ea);
ZELK_HOST_API uint8_t host_get_byte(address_t ea);
ZELK_HOST_API uint32_t host_get_dword(address_t ea);
// Reads up to size bytes with values; returns how many were read.
ZELK_HOST_API size_t host_get_bytes(address_t ea, void* out, size_t size);

ZELK_HOST_API address_t host_item_end(address_t ea);
ZELK_HOST_API address_t host_item_head(address_t ea);
// Next item start after ea and below max; >= max (NO_ADDRESS) when none.
ZELK_HOST_API address_t host_next_head(address_t ea, address_t max);
// Previous item start before ea and at or above min; NO_ADDRESS when none.
ZELK_HOST_API address_t host_prev_head(address_t ea, address_t min);
// Next address after ea and below end whose flags satisfy the predicate; >= end when none.
ZELK_HOST_API address_t host_next_matching(address_t ea, address_t end, bool (*predicate)(item_flags_t flags));

ZELK_HOST_API void host_undefine_range(address_t ea, address_size_t size, int flags);
// Creates a data item: data flags (class 0x400 and width code), total size, structure id.
ZELK_HOST_API bool host_create_data(address_t ea, item_flags_t flags, address_size_t size, type_id_t tid);
// Size of one element of a data item with these flags; 0 when it has no fixed size.
ZELK_HOST_API address_size_t host_data_element_size(item_flags_t flags, const host_operand_info_t* opinfo);
ZELK_HOST_API bool host_set_operand_info(address_t ea, int n, item_flags_t flags, const host_operand_info_t* opinfo);
ZELK_HOST_API bool host_get_operand_info(address_t ea, int n, host_operand_info_t* opinfo);
ZELK_HOST_API void host_clear_flag_bits(address_t ea, item_flags_t bits);
// The representation bits of "number" for both operands.
ZELK_HOST_API item_flags_t host_number_flags(void);
ZELK_HOST_API bool host_operand_is_offset(item_flags_t flags, int n);

// Comments and extra lines.
ZELK_HOST_API bool host_set_comment(address_t ea, const char* text, int repeatable);
ZELK_HOST_API const char* host_get_comment(address_t ea, int repeatable);
ZELK_HOST_API void host_add_extra_line(address_t ea, uint8_t before, const char* format, ...);

// String literals: string_type 0 8-bit, 3 UTF-16.
ZELK_HOST_API address_size_t host_string_literal_length(address_t ea, int string_type, int flags);
ZELK_HOST_API bool host_make_string_literal(address_t ea, address_size_t length, int string_type);

// The segment type at ea (1 = external definitions).
ZELK_HOST_API uint8_t host_segment_type_at(address_t ea);
// True where plug-ins must not create or type a function.
ZELK_HOST_API bool host_address_excluded(address_t ea);
}
