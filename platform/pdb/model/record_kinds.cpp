/*
 * Tells known CodeView record kinds from unknown ones with switches whose cases are generated from
 * LLVM's own lists.
 */
#include "model/record_kinds.h"

namespace zelk::pdb {

bool is_known_type_leaf(uint16_t leaf) {
  switch (leaf) {
#define TYPE_RECORD(name, value, record) case value:
// Expands to nothing, so a member leaf standing as a record of its own falls to the default and is
// refused.
#define MEMBER_RECORD(name, value, record)
#define MEMBER_RECORD_ALIAS(name, value, record, alias)
#include <llvm/DebugInfo/CodeView/CodeViewTypes.def>
    // LF_CLASS2, LF_STRUCTURE2, LF_UNION2, LF_INTERFACE2: newer than LLVM 14
    case 0x1608: case 0x1609: case 0x160a: case 0x160b:
      return true;
    default:
      return false;
  }
}

bool is_known_symbol_kind(uint16_t kind) {
  switch (kind) {
#define CV_SYMBOL(name, value) case value:
#include <llvm/DebugInfo/CodeView/CodeViewSymbols.def>
      return true;
    default:
      return false;
  }
}

}  // namespace zelk::pdb
