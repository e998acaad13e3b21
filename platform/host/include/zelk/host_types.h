// Basic value types of the host kernel's interface.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#if defined(ZELK_HOST_BUILD)
#define ZELK_HOST_API __attribute__((visibility("default")))
#else
#define ZELK_HOST_API
#endif

typedef uint32_t address_t;       // an address of the 32-bit program
typedef uint32_t address_size_t;  // a size within that address space
typedef uint32_t item_flags_t;    // the flag word of one address
typedef uint32_t type_id_t;       // id of a structure, member, enumeration or constant (its node)
typedef uint32_t node_id_t;       // id of a storage node
typedef int32_t signed_offset_t;  // a signed 32-bit value (SP deltas, offsets)

constexpr address_t NO_ADDRESS = 0xFFFFFFFFu;
constexpr type_id_t NO_NODE = 0xFFFFFFFFu;
