// Whether a record kind is one CodeView defines at all. A record of another kind is damage:
// nothing can say what it was, and without this check it would be passed over unseen.
#pragma once

#include <cstdint>

namespace zelk::pdb {

// A leaf that may stand as a record of a type stream (member leaves live inside field lists).
bool is_known_type_leaf(uint16_t leaf);
// A symbol record kind.
bool is_known_symbol_kind(uint16_t kind);

}  // namespace zelk::pdb
