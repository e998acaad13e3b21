// Which enumeration holds a constant of a given name: the host keeps the enumeration's id
// plus 1 in the constant's node.
#pragma once

#include <cstdint>

// Enumerations and their constants are nodes above this id.
inline constexpr uint32_t first_enum_node_id = 0xFF000000u;

// The enumeration that holds the constant of that name; NO_NODE when none.
uint32_t enum_constant_owner(const char* name);
