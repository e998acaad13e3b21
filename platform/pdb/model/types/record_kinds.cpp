#include "model/types/record_kinds.h"

namespace zelk::pdb {

bool is_known_type_leaf(uint16_t leaf) {
  switch (leaf) {
#define TYPE_RECORD(name, value, record) case value:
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

bool is_id_leaf(uint16_t leaf) { return leaf >= 0x1601 && leaf <= 0x1607; }

namespace {

bool is_udt(uint16_t leaf) {
  switch (leaf) {
    case 0x1504: case 0x1505: case 0x1506: case 0x1519:  // LF_CLASS, LF_STRUCTURE, LF_UNION, LF_INTERFACE
    case 0x1608: case 0x1609: case 0x160a: case 0x160b:  // their newer forms
      return true;
    default:
      return false;
  }
}

bool is_function(uint16_t leaf) { return leaf == 0x1008 || leaf == 0x1009; }

// A record a symbol, a member or another type may have as its type: not a list, not an id.
bool is_type(uint16_t leaf) {
  switch (leaf) {
    case 0x1001: case 0x1002: case 0x1503: case 0x1507:  // LF_MODIFIER, LF_POINTER, LF_ARRAY, LF_ENUM
    case 0x1205: case 0x000a:                            // LF_BITFIELD, LF_VTSHAPE
      return true;
    default:
      return is_udt(leaf) || is_function(leaf);
  }
}

}  // namespace

bool names_right_kind(const TypeTable& types, uint32_t index, Referent wanted) {
  if (index == 0) return true;  // none
  if (index < first_type_index) return wanted == Referent::type;  // a simple type
  if (!types.contains(index)) return true;
  const uint16_t leaf = types.kind(index);
  switch (wanted) {
    case Referent::type: return is_type(leaf);
    case Referent::udt: return is_udt(leaf);
    case Referent::function: return is_function(leaf);
    case Referent::arg_list: return leaf == 0x1201;
    case Referent::field_list: return leaf == 0x1203;
    case Referent::method_list: return leaf == 0x1206;
  }
  return true;
}

}  // namespace zelk::pdb
