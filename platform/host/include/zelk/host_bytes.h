// Bytes, flags and items of the 32-bit address space.
#pragma once

#include "zelk/host_records.h"

extern "C" {
ZELK_HOST_API flags_t host_get_flags(ea_t ea);
ZELK_HOST_API bool host_address_in_program(ea_t ea);
ZELK_HOST_API uint8_t host_get_byte(ea_t ea);
ZELK_HOST_API uint32_t host_get_dword(ea_t ea);
// Reads up to size bytes with values; returns how many were read.
ZELK_HOST_API size_t host_get_bytes(ea_t ea, void* out, size_t size);

ZELK_HOST_API ea_t host_item_end(ea_t ea);
ZELK_HOST_API ea_t host_item_head(ea_t ea);
// Next item start after ea and below max; >= max (BADADDR) when none.
ZELK_HOST_API ea_t host_next_head(ea_t ea, ea_t max);
// Previous item start before ea and at or above min; BADADDR when none.
ZELK_HOST_API ea_t host_prev_head(ea_t ea, ea_t min);
// Next address after ea and below end whose flags satisfy the predicate; >= end when none.
ZELK_HOST_API ea_t host_next_matching(ea_t ea, ea_t end, bool (*predicate)(flags_t flags));

ZELK_HOST_API void host_undefine_range(ea_t ea, asize_t size, int flags);
// Creates a data item: data flags (class 0x400 and width code), total size, structure id.
ZELK_HOST_API bool host_create_data(ea_t ea, flags_t flags, asize_t size, tid_t tid);
// Size of one element of a data item with these flags; 0 when it has no fixed size.
ZELK_HOST_API asize_t host_data_element_size(flags_t flags, const host_operand_info_t* opinfo);
ZELK_HOST_API bool host_set_operand_info(ea_t ea, int n, flags_t flags, const host_operand_info_t* opinfo);
ZELK_HOST_API bool host_get_operand_info(ea_t ea, int n, host_operand_info_t* opinfo);
ZELK_HOST_API void host_clear_flag_bits(ea_t ea, flags_t bits);
// The representation bits of "number" for both operands.
ZELK_HOST_API flags_t host_number_flags(void);
ZELK_HOST_API bool host_operand_is_offset(flags_t flags, int n);

// Comments and extra lines.
ZELK_HOST_API bool host_set_comment(ea_t ea, const char* text, int repeatable);
ZELK_HOST_API const char* host_get_comment(ea_t ea, int repeatable);
ZELK_HOST_API void host_add_extra_line(ea_t ea, uint8_t before, const char* format, ...);

// String literals: strtype 0 8-bit, 3 UTF-16.
ZELK_HOST_API asize_t host_string_literal_length(ea_t ea, int strtype, int flags);
ZELK_HOST_API bool host_make_string_literal(ea_t ea, asize_t length, int strtype);

// The segment type at ea (1 = external definitions).
ZELK_HOST_API uint8_t host_segment_type_at(ea_t ea);
// True where plug-ins must not create or type a function.
ZELK_HOST_API bool host_address_excluded(ea_t ea);
}
