// Sizes of types, with named types resolved through the database (structures, enums,
// the local type library).
#pragma once

#include <cstdint>
#include <optional>

#include "types/type_string.h"
#include "zelk/host_types.h"

namespace zelk::types {

// Size in bytes; nullopt when the host cannot tell (a function, an unknown named type, a
// bool or placeholder of no fixed size). void is 0.
ZELK_HOST_API std::optional<uint64_t> type_size(const TypeNode& type);

// A structure or union, an array of them, or a typedef of either.
ZELK_HOST_API bool ends_in_structure(const TypeNode& type);

// A type a member or item can have: neither void, a function nor a placeholder.
ZELK_HOST_API bool is_data_type(const TypeNode& type);

}  // namespace zelk::types
