// Whether a record kind is one CodeView defines at all. A record of another kind is damage:
// nothing can say what it was, and without this check it would be passed over unseen.
// And what a type reference may name: a reference to a record of another kind (a member whose
// type is a field list, a structure whose field list is itself) is damage as well.
#pragma once

#include <cstdint>

#include "model/types/type_table.h"

namespace zelk::pdb {

// A leaf that may stand as a record of a type stream (member leaves live inside field lists).
bool is_known_type_leaf(uint16_t leaf);
// A symbol record kind.
bool is_known_symbol_kind(uint16_t kind);
// An id record (LF_FUNC_ID, LF_STRING_ID ...): its place is the IPI stream, not the TPI.
bool is_id_leaf(uint16_t leaf);

// The kinds of record one type reference may name.
enum class Referent : uint8_t {
  type,         // anything a symbol or a member may have as its type
  udt,          // a class, structure, union or interface (a base class, a method's class)
  function,     // a procedure or member function type (a method)
  arg_list,     // an argument list (a function type's)
  field_list,   // a field list (a UDT's, a continuation's); 0 is none
  method_list,  // a method list (an overloaded method's)
};

// False when the index names a record of the stream whose kind the reference may not name.
// An index past the stream is another damage, answered true here (the readers drop it).
bool names_right_kind(const TypeTable& types, uint32_t index, Referent wanted);

}  // namespace zelk::pdb
