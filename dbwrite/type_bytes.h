// The bytes of host type strings that the plug-in writes itself. The first byte of an atom
// holds a base code in bits 0-3, a sub-kind in bits 4-5 and the modifiers in bits 6-7; a
// function's second byte is its calling convention in the high nibble and the database's
// memory model in the low one. Integers of other sizes come from host_int_type_for_size.
#pragma once

#include <cstdint>

namespace type_byte {

constexpr uint8_t void_type = 0x01;
constexpr uint8_t int16 = 0x03;  // wchar_t
constexpr uint8_t int32 = 0x04;  // long
constexpr uint8_t char_type = 0x32;
constexpr uint8_t unsigned_kind = 0x20;  // ORed into an integer
constexpr uint8_t unsigned_int16 = unsigned_kind | int16;
constexpr uint8_t unsigned_int32 = unsigned_kind | int32;

// bool: 0x08 and the size's sub-kind (none: of unknown size).
constexpr uint8_t boolean = 0x08;
constexpr uint8_t bool_1 = 0x10, bool_2 = 0x20, bool_4 = 0x30;
// float: 0x09 and the size's sub-kind (none: 4 bytes).
constexpr uint8_t floating = 0x09;
constexpr uint8_t float_8 = 0x10, float_long_double = 0x20, float_2 = 0x30;
constexpr uint8_t double_type = floating | float_8;

constexpr uint8_t pointer = 0x0A;
// An array whose count fits dt(), followed by it; above that the long dimension.
constexpr uint8_t array = 0x1B;
constexpr uint8_t long_array = 0x0B;
// A function and its distance (none: as the memory model says).
constexpr uint8_t function = 0x0C;
constexpr uint8_t near_function = 0x10, far_function = 0x20;
// Followed by dt(0) and a name: a reference; otherwise by the body.
constexpr uint8_t structure = 0x0D;
constexpr uint8_t union_type = 0x1D;
constexpr uint8_t enumeration = 0x2D;
// An enumeration body's size byte: this bit and the size code.
constexpr uint8_t enum_size_flag = 0x80;
// A bit field and its storage unit, followed by dt(2 x width + unsigned).
constexpr uint8_t bit_field = 0x0E;
constexpr uint8_t bit_field_int = 0x00, bit_field_1 = 0x10, bit_field_2 = 0x20, bit_field_4 = 0x30;
// What follows bit_field for a lone bit (a basic type of kind bit).
constexpr uint8_t single_bit = 0x02;
// A type the host could not size, under the user-defined calling convention.
constexpr uint8_t placeholder = 0x30;

constexpr uint8_t const_modifier = 0x40;
constexpr uint8_t volatile_modifier = 0x80;

// The calling-convention nibble of a function's second byte.
constexpr uint8_t cc_unknown = 0x10;
constexpr uint8_t cc_no_args = 0x20;
constexpr uint8_t cc_cdecl = 0x30;
constexpr uint8_t cc_ellipsis = 0x40;
constexpr uint8_t cc_stdcall = 0x50;
constexpr uint8_t cc_pascal = 0x60;
constexpr uint8_t cc_fastcall = 0x70;
constexpr uint8_t cc_thiscall = 0x80;
constexpr uint8_t cc_user_defined = 0xF0;
constexpr uint8_t cc_mask = 0xF0;
constexpr uint8_t memory_model_mask = 0x0F;

// An argument location: none, or the high register of a pair added to this.
constexpr uint8_t no_location = 0x80;
constexpr uint8_t register_pair = 0x80;

} // namespace type_byte
