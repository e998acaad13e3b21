// The local type library and type strings.
//
// A type string is a NUL-terminated byte string of type atoms; a field-names string holds
// the names of a type's members, arguments or constants, each as dt(length) and its bytes.
// The atoms and number encodings are described in the host's sources
// (platform/host/src/types/type_string.h and type_codes.h).
#pragma once

#include "zelk/host_types.h"

struct host_type_library_t; // opaque

extern "C" {
ZELK_HOST_API extern host_type_library_t* host_local_type_library;

// Records that a standard type library ("vc6win") was loaded into the database; false for
// an empty name. Loading one twice records it once.
ZELK_HOST_API bool host_load_type_library(const char* name);

// Stores a named type. type_library nullptr: the local library. flags bit 0: a type name (otherwise
// a symbol name, kept apart), bit 2 (0x4): replace a type of that name. fields may be
// nullptr; sclass nullptr: none (1 typedef). False when the name is empty, the type or
// field names are malformed, or the name is taken and bit 2 is clear.
ZELK_HOST_API bool host_set_named_type(host_type_library_t* type_library, const char* name, int flags,
                                       const uint8_t* type, const uint8_t* fields, const char* cmt,
                                       const uint8_t* fieldcmts, const uint32_t* sclass, uint32_t value);
// Looks a named type up: its ordinal (> 0) when found, 0 otherwise. Out pointers may be
// null; the strings stay valid until the type is replaced (fields, cmt and fieldcmts are
// nullptr when empty; sclass 0 when none was given).
ZELK_HOST_API int host_get_named_type(host_type_library_t* type_library, const char* name, int flags,
                                      const uint8_t** type, const uint8_t** fields, const char** cmt,
                                      const uint8_t** fieldcmts, uint32_t* sclass, uint32_t* value);
ZELK_HOST_API uint32_t host_named_type_count(host_type_library_t* type_library);
// Names in the order stored (index = ordinal - 1).
ZELK_HOST_API const char* host_named_type_by_index(host_type_library_t* type_library, uint32_t index);

// Sets the type of an item (an address of a segment) or of a node (an enumeration's or a
// structure's id); fields may be nullptr. False for a malformed string or another target.
ZELK_HOST_API bool host_apply_type(address_t ea, const uint8_t* type, const uint8_t* fields);
// The type applied there, nullptr when none; *fields (if given) its field names.
ZELK_HOST_API const uint8_t* host_get_applied_type(address_t ea, const uint8_t** fields);

// Kind tests on the first byte of a type string (typedefs are not resolved).
ZELK_HOST_API bool host_type_is_enum(const uint8_t* type);
ZELK_HOST_API bool host_type_is_struct(const uint8_t* type);
ZELK_HOST_API bool host_type_is_union(const uint8_t* type);
// True for a type whose size the host cannot tell (an unknown named type, a function, a
// malformed string): under the user-defined calling convention it is written as the
// placeholder 0x30.
ZELK_HOST_API bool host_type_needs_placeholder(const uint8_t* type);

// One line of C for a type: the declaration of name (nullptr or "": the type alone; a
// structure, union or enum body takes it as its tag), the field names given to the first
// function or body, cmt appended as "  // cmt". 0 ok; -1 malformed type or field names
// (buf emptied); -2 the line is longer than buf (buf holds its start).
ZELK_HOST_API int host_print_type_line(char* buf, size_t size, host_type_library_t* type_library, const uint8_t* type,
                                       const char* name, const char* cmt, const uint8_t* fields,
                                       const uint8_t* fieldcmts);

// Encodings of numbers in type strings, written into zeroed buffers, never a zero byte:
// dt(value) for value <= 0x7FFE in 1-2 bytes (nothing above); an array dimension in at
// most 9 bytes (nothing when count and base together need more); an enum value delta in
// at most 5 bytes.
ZELK_HOST_API void host_encode_dt(uint8_t* buf3, uint32_t value);
ZELK_HOST_API void host_encode_array_dimension(uint8_t* buf10, uint32_t count, uint32_t base);
ZELK_HOST_API void host_encode_delta(uint8_t* buf6, uint32_t value);
// The signed integer atom for a size in bytes (never 0): 0x07 (int) for the database's
// int size and for sizes without an integer of their own; 1 0x02, 2 0x03, 4 0x04, 8 0x05,
// 16 0x06. OR 0x20 into it for the unsigned integer.
ZELK_HOST_API uint8_t host_int_type_for_size(uint32_t size);
}
