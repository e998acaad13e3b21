// The decoded form of a host type string.
//
// A type string is a sequence of atoms; the first byte of an atom holds the base code in
// bits 0-3, a sub-kind in bits 4-5 and the modifiers const (0x40) and volatile (0x80) in
// bits 6-7:
//
//   0x01 void; 0x02..0x07 integers of 1, 2, 4, 8, 16 bytes and int (sub-kind 0x10 signed,
//   0x20 unsigned, 0x30 with 0x02: char); 0x08 bool (0x10/0x20/0x30: 1/2/4 bytes); 0x09
//   float (0x00 4, 0x10 8, 0x20 long double, 0x30 2 bytes); 0x0A pointer + target (may be
//   missing at the end); 0x1B dt(n) + element, 0x0B dimension + element: arrays; 0x0C
//   function (0x10 near, 0x20 far) + convention byte + result + [location] + [dt(n) +
//   n x (argument + [location])]; 0x0D/0x1D/0x2D struct/union/enum: dt(0) + name is a
//   reference, otherwise the body (struct/union: dt(n << 3 | alignment) + n member types;
//   enum: dt(n) + size byte 0x80 | code + n value deltas); 0x3D name: a named type; 0x0E
//   bit field (0x00 int, 0x10 1, 0x20 2, 0x30 4-byte unit) + dt(2 x width + unsigned);
//   0x30 placeholder of a type the host could not size.
//
// Calling-convention byte: high nibble 0x10 unknown, 0x20 no argument list, 0x30 cdecl,
// 0x40 cdecl with "...", 0x50 stdcall, 0x60 pascal, 0x70 fastcall, 0x80 thiscall, 0xF0
// user-defined with locations; low nibble the memory model. Location: 0x80 none, r + 1 one
// register, 0x80 + (r2 + 1), r1 + 1 the pair r2:r1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/host_types.h"

namespace zelk::types {

constexpr uint8_t kConst = 0x40, kVolatile = 0x80, kModifiers = 0xC0;

enum class Kind : uint8_t {
  unknown,   // placeholder or an unknown base code
  void_,
  integer,
  boolean,
  floating,
  pointer,
  array,
  function,
  struct_ref, union_ref, enum_ref, typedef_ref,
  struct_body, union_body, enum_body,
  bitfield,
};

// Where an argument or a result lives under the user-defined convention.
struct ArgLocation {
  int reg1 = -1;  // -1: none (on the stack)
  int reg2 = -1;  // the high half of a pair, -1 for a single register
  bool operator==(const ArgLocation&) const = default;
};

struct TypeNode {
  Kind kind = Kind::unknown;
  uint8_t atom = 0;     // the first byte, modifiers removed
  uint8_t mods = 0;     // kConst | kVolatile
  std::string name;     // references and named types
  // arrays
  uint32_t count = 0;
  uint32_t array_base = 0;
  bool long_dimension = false;
  // functions
  uint8_t cc = 0;       // the convention byte
  bool has_arg_list = true;
  std::vector<ArgLocation> locations;  // result first, then the arguments (0xF0 only)
  // struct/union bodies
  uint8_t alignment = 0;
  // enum bodies
  uint8_t size_code = 0;
  std::vector<uint32_t> values;
  // bit fields
  uint32_t width = 0;
  bool is_unsigned = false;
  // pointer: [target] (empty: the target is missing); array: [element];
  // function: [result, arguments...]; struct/union body: members
  std::vector<TypeNode> children;

  uint8_t cc_nibble() const { return cc & 0xF0; }
  bool is_body() const {
    return kind == Kind::struct_body || kind == Kind::union_body || kind == Kind::enum_body;
  }
};

// Decodes a whole type string; nullopt when it is malformed or has bytes left over.
ZELK_HOST_API std::optional<TypeNode> parse_type(std::span<const uint8_t> bytes);
// Decodes a field-names string (names one after another); nullopt when malformed.
ZELK_HOST_API std::optional<std::vector<std::string>> parse_fields(std::span<const uint8_t> bytes);

// The bytes of a NUL-terminated type or field-names string (empty for nullptr).
ZELK_HOST_API std::span<const uint8_t> c_bytes(const uint8_t* text);

}  // namespace zelk::types
