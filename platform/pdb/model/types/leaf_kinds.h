// The type record leaves the model reads itself, by their CodeView numbers.
#pragma once

#include <cstdint>

#include "model/base/symbol.h"

namespace zelk::pdb {

// Gives the record leaf values that the decoders switch on, with two small helpers: one tells
// whether a leaf is a class-like or enumeration record, the other clears the three modifier flags
// of a symbol.
inline constexpr uint16_t lf_modifier = 0x1001;
inline constexpr uint16_t lf_pointer = 0x1002;
inline constexpr uint16_t lf_procedure = 0x1008;
inline constexpr uint16_t lf_mfunction = 0x1009;
inline constexpr uint16_t lf_vtshape = 0x000a;
inline constexpr uint16_t lf_arglist = 0x1201;
inline constexpr uint16_t lf_fieldlist = 0x1203;
inline constexpr uint16_t lf_methodlist = 0x1206;
inline constexpr uint16_t lf_bitfield = 0x1205;
inline constexpr uint16_t lf_array = 0x1503;
inline constexpr uint16_t lf_class = 0x1504;
inline constexpr uint16_t lf_structure = 0x1505;
inline constexpr uint16_t lf_union = 0x1506;
inline constexpr uint16_t lf_enum = 0x1507;
inline constexpr uint16_t lf_interface = 0x1519;
inline constexpr uint16_t lf_class2 = 0x1608;
inline constexpr uint16_t lf_structure2 = 0x1609;
inline constexpr uint16_t lf_union2 = 0x160a;
inline constexpr uint16_t lf_interface2 = 0x160b;

// Enumerations count here, unlike in the is_udt helper of record_kinds.cpp, which leaves 0x1507
// out. A caller that wants only class-like records has to exclude lf_enum itself.
inline bool is_udt_leaf(uint16_t k) {
  switch (k) {
    case lf_class: case lf_structure: case lf_union: case lf_interface: case lf_enum:
    case lf_class2: case lf_structure2: case lf_union2: case lf_interface2:
      return true;
    default:
      return false;
  }
}

// A type record carries no modifiers of its own: an LF_MODIFIER adds them.
inline void set_unmodified(Symbol& s) {
  // These calls overwrite the flags, so modifiers a symbol does have must be set afterwards, as
  // decode_type does with a pointer's attributes.
  s.set_flag(Prop::constType, false);
  s.set_flag(Prop::volatileType, false);
  s.set_flag(Prop::unalignedType, false);
}

}  // namespace zelk::pdb
