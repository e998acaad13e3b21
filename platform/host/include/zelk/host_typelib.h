// The local type library and type strings.
#pragma once

#include "zelk/host_types.h"

struct host_type_library_t; // opaque

extern "C" {
ZELK_HOST_API extern host_type_library_t* host_local_type_library;

// Loads a standard type library into the database ("vc6win").
ZELK_HOST_API bool host_load_type_library(const char* name);

// Stores a named type: flags bit 0 = name is a type name; sclass 1 typedef.
ZELK_HOST_API bool host_set_named_type(host_type_library_t* til, const char* name, int flags,
                                       const uint8_t* type, const uint8_t* fields, const char* cmt,
                                       const uint8_t* fieldcmts, const uint32_t* sclass, uint32_t value);
// Looks a named type up; > 0 found. Out pointers may be null.
ZELK_HOST_API int host_get_named_type(host_type_library_t* til, const char* name, int flags,
                                      const uint8_t** type, const uint8_t** fields, const char** cmt,
                                      const uint8_t** fieldcmts, uint32_t* sclass, uint32_t* value);
ZELK_HOST_API uint32_t host_named_type_count(host_type_library_t* til);
ZELK_HOST_API const char* host_named_type_by_index(host_type_library_t* til, uint32_t index);

// Sets the type of an item (an address) or of a node (enumeration, structure id).
ZELK_HOST_API bool host_apply_type(ea_t ea, const uint8_t* type, const uint8_t* fields);
ZELK_HOST_API const uint8_t* host_get_applied_type(ea_t ea, const uint8_t** fields);

ZELK_HOST_API bool host_type_is_enum(const uint8_t* type);
ZELK_HOST_API bool host_type_is_struct(const uint8_t* type);
ZELK_HOST_API bool host_type_is_union(const uint8_t* type);
ZELK_HOST_API bool host_type_needs_placeholder(const uint8_t* type);

// One line of C for a type (with a name, comment and field names); 0 ok.
ZELK_HOST_API int host_print_type_line(char* buf, size_t size, host_type_library_t* til, const uint8_t* type,
                                       const char* name, const char* cmt, const uint8_t* fields,
                                       const uint8_t* fieldcmts);

// Encodings of numbers in type strings.
ZELK_HOST_API void host_encode_dt(uint8_t* buf3, uint32_t value);
ZELK_HOST_API void host_encode_array_dimension(uint8_t* buf10, uint32_t count, uint32_t base);
ZELK_HOST_API void host_encode_delta(uint8_t* buf6, uint32_t value);
// The signed integer atom for a size (never 0).
ZELK_HOST_API uint8_t host_int_type_for_size(uint32_t size);
}
