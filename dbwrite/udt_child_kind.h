// What the structure walks make of one child of a structure, class or union, in the terms both
// readers' children come down to.
#pragma once

enum class udt_child_t {
  skipped,        // a method, a table shape, a friend: no place in the layout
  member,         // a data member at its offset
  bit_field,      // a data member in a bit-field unit
  static_member,  // a data member with an address of its own
  nested_type,    // a structure, enumeration or typedef declared inside
  base_class,
  vtable,         // the virtual-table pointer
  thunk,
};
