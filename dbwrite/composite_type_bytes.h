// The heads and layouts of the host type strings that both converters write alike around
// the types they convert themselves: an array's head, a virtual-table shape, and a function
// type put together from its converted result and arguments. Values come in plain (counts,
// modifier bits, calling-convention nibble), whichever reader found the type.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "dbwrite/func_arg.h"
#include "dbwrite/type_string.h"

// A structure, union or enumeration referred to by name: its kind byte (with modifiers), dt(0)
// and the name.
void append_named_reference(type_string_base_t& out, uint8_t kind, const std::string& name);

// The array byte with its modifiers and dt(count), or the long form above DT_MAX; the element
// type follows. Throws std::out_of_range for a count the long form cannot hold either.
void append_array_head(type_string_base_t& out, uint32_t count, uint8_t modifiers);

// A const array of count const pointers to near thiscall functions returning void and taking
// no argument, in the database's memory model; the shape's own type follows.
void append_vtable_shape(type_string_base_t& out, uint32_t count);

// first (the function byte with distance and modifiers), the convention nibble with the
// database's memory model, the result, and unless the nibble says no argument list, dt of the
// argument count and the arguments. Under the user-defined convention each type is followed by
// its location, and one the host cannot size becomes a placeholder (result and args change).
void append_function_type(type_string_base_t& out, uint8_t first, uint8_t cc_nibble, func_arg_t& result,
                          std::deque<func_arg_t>& args);
