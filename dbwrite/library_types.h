// Structures, unions and enumerations written into the local type library under their full
// name, when the host would not take them as a structure or enumeration of that name: the
// check of what the library holds already, the head put before the body a converter built,
// and the store with its count. Both readers go this way; the DbgHelp reader passes no
// const or volatile bits.
#pragma once

#include <cstdint>
#include <string>

#include "dbwrite/type_string.h"

enum class library_kind { enumeration, structure };

// What the library holds under name: -2 nothing, 0 a type of that kind (a union counts as a
// structure), -1 a type of another kind.
int32_t library_entry(const std::string& name, library_kind kind);

// The head of a structure or union body: the kind byte (with modifiers), then
// dt(member count << 3 | alignment code). The value is formed in 64 bits; one the encoding
// cannot hold throws out_of_range "dt value too high", never a wrapped smaller count.
std::string udt_library_head(uint8_t kind, uint64_t member_count, uint8_t alignment);

// The head of an enumeration body: the enumeration byte with modifiers, dt(constant count)
// and the size byte of the enumeration's byte size. Too many constants throw as above.
std::string enum_library_head(uint8_t modifiers, uint64_t constant_count, uint64_t size);

// Puts head before body and stores it under name; counts a stored type in struct_count or
// enum_count. 0 or the id of the host type of that name when stored, else save_named_type's
// refusal.
int32_t store_library_type(const std::string& name, library_kind kind, const std::string& head, type_string_t& body,
                           const fields_string_t& fields, const char* comment);
