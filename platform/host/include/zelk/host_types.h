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

typedef uint32_t ea_t;      // an address of the 32-bit program
typedef uint32_t asize_t;   // a size within that address space
typedef uint32_t flags_t;   // the flag word of one address
typedef uint32_t tid_t;     // id of a structure, member, enumeration or constant (its node)
typedef uint32_t nodeidx_t; // id of a storage node
typedef int32_t sval_t;     // a signed 32-bit value (SP deltas, offsets)

constexpr ea_t BADADDR = 0xFFFFFFFFu;
constexpr tid_t BADNODE = 0xFFFFFFFFu;
