// Types as symbols: TPI records and simple types. Records are read with the model's own
// bounded reader, which also knows the newer class records (LF_CLASS2, LF_STRUCTURE2) that
// LLVM 14 does not.
#include "model/types/type_streams.h"

#include <algorithm>

#include "model/base/byte_reader.h"
#include "model/base/names.h"
#include "model/base/simple_types.h"
#include "model/types/leaf_kinds.h"
#include "model/types/record_kinds.h"

namespace zelk::pdb {
namespace {

// Fills a symbol from a type index, reading simple types from the bits of the index and other
// types from their records. decode_type is the way in: it hands simple indices to decode_simple,
// calls itself for the target of a modifier or the definition behind a forward reference, and
// otherwise switches on the leaf. forward_alias instead copies length, flags and kind onto a
// symbol that merely refers to a type, such as a base class. The helpers for class parents,
// constants and id ranges also serve the member decoder.
uint8_t udt_kind_of(uint16_t leaf) {
  switch (leaf) {
    case lf_class: case lf_class2: return udt_class;
    case lf_union: case lf_union2: return udt_union;
    case lf_interface: case lf_interface2: return udt_interface;
    default: return udt_struct;
  }
}

// A class, structure, union or interface: its kind, and the shape of its virtual table when it
// names one.
void set_udt_kind(uint16_t leaf, uint32_t vtable_shape, Symbol& s) {
  // Any leaf not listed in udt_kind_of comes out as a structure, so callers must deal with
  // enumerations first, as both do.
  s.udt_kind = udt_kind_of(leaf);
  s.set(Prop::udtKind);
  if (vtable_shape) {
    s.vtable_shape_id = vtable_shape;
    s.set(Prop::virtualTableShape);
    s.set(Prop::virtualTableShapeId);
  }
}

void set_udt_flags(uint16_t options, Symbol& s) {
  s.set_flag(Prop::packed, has_class_option(options, llvm::codeview::ClassOptions::Packed));
  s.set_flag(Prop::constructor, has_class_option(options, llvm::codeview::ClassOptions::HasConstructorOrDestructor));
  s.set_flag(Prop::overloadedOperator, has_class_option(options, llvm::codeview::ClassOptions::HasOverloadedOperator));
  s.set_flag(Prop::nested, has_class_option(options, llvm::codeview::ClassOptions::Nested));
  s.set_flag(Prop::hasNestedTypes, has_class_option(options, llvm::codeview::ClassOptions::ContainsNestedClass));
  s.set_flag(Prop::hasAssignmentOperator, has_class_option(options, llvm::codeview::ClassOptions::HasOverloadedAssignmentOperator));
  s.set_flag(Prop::hasCastOperator, has_class_option(options, llvm::codeview::ClassOptions::HasConversionOperator));
  s.set_flag(Prop::scoped, has_class_option(options, llvm::codeview::ClassOptions::Scoped));
}

// A value read for one width and signedness, re-expressed for another.
Constant convert_constant(Constant c, uint8_t bytes, bool is_signed) {
  uint64_t v = c.bits;
  // Eight bytes need no change, and shifting a 64-bit value by 64 would be undefined. The sign
  // test shifts by bytes * 8 - 1, so bytes must not be 0; constant_for_type guarantees that.
  if (bytes < 8) {
    uint64_t mask = (uint64_t{1} << (bytes * 8)) - 1;
    v &= mask;
    // With bits 0xFF and one byte, a signed target has its top bit set and is extended to all
    // ones, which is -1; an unsigned target stays 255.
    if (is_signed && (v >> (bytes * 8 - 1)) & 1) v |= ~mask;
  }
  return {v, bytes, is_signed};
}

}  // namespace

uint32_t TypeStreams::class_parent_of(uint32_t index, const UdtRecord& udt) {
  if (!udt.is_nested()) return 0;
  // A parent recorded in nested_parent_ takes precedence; the qualifier in the type's name is only
  // the fallback.
  auto it = nested_parent_.find(index);
  if (it != nested_parent_.end()) return it->second;
  std::string_view outer = qualifier_of(udt.name);
  if (outer.empty()) return 0;
  auto def = definition_by_name_.find(outer);
  // A type found under its own qualifier must not become its own parent, or a walk up the parents
  // would not end.
  if (!def || *def == index) return 0;
  UdtRecord p;
  // An enumeration cannot enclose a type, so a qualifier that names one gives no parent.
  if (!read_udt(*def, p) || p.is_enum) return 0;
  return *def;
}

Constant TypeStreams::constant_for_type(uint32_t type, Constant c) const {
  uint32_t t = strip_modifiers(type);
  UdtRecord u;
  // Modifiers may sit both on the enumeration and on its underlying type, so they are stripped at
  // each step.
  if (read_udt(t, u) && u.is_enum) t = strip_modifiers(u.underlying);
  uint8_t basic;
  uint64_t length;
  // A type that is not simple, or has another width such as 10 bytes, leaves the constant as it
  // was read.
  if (!simple_basic(t, basic, length) || (length != 1 && length != 2 && length != 4 && length != 8))
    return c;
  bool is_signed = basic == bt_int || basic == bt_long || basic == bt_char;
  return convert_constant(c, static_cast<uint8_t>(length), is_signed);
}

std::string_view TypeStreams::udt_name(uint32_t index) const {
  UdtRecord u;
  read_udt(index, u);
  return u.name;
}

const OwnerRange* TypeStreams::owner_of(const std::vector<OwnerRange>& owners, uint32_t relative) {
  // Finds the last range starting at or before the position, then checks that it reaches that far.
  // With ranges {start 0, count 3} and {start 5, count 2}, position 6 belongs to the second, while
  // 4 falls in the gap and gives null. The ranges must be sorted by start.
  auto it = std::upper_bound(owners.begin(), owners.end(), relative,
                             [](uint32_t r, const OwnerRange& o) { return r < o.start; });
  if (it == owners.begin()) return nullptr;
  --it;
  return relative - it->start < it->count ? &*it : nullptr;
}

bool TypeStreams::decode_simple(uint32_t index, Symbol& s) const {
  // Index 0 and no_type_id both mean no type; they share one path and come out with the id
  // no_type_id.
  if (index == no_type_id) index = 0;
  if (index >= first_type_index) return false;
  s.id = index == 0 ? no_type_id : index;
  // Bits 8 to 11 hold the pointer mode and the low byte the kind. Index 0x0674 has mode 6 and kind
  // 0x74, so it is a pointer to simple type 0x74; with mode 0 it would be that type itself.
  uint32_t mode = (index >> 8) & 0xF;
  uint32_t kind = index & 0xFF;
  if (mode) {
    s.tag = tag_pointer_type;
    s.length = simple_pointer_size(mode);
    s.set(Prop::length);
    s.set_type(kind == 0 ? no_type_id : kind);
    s.set_flag(Prop::reference, false);
  } else {
    s.tag = tag_base_type;
    simple_type_basic(kind, s.base_type, s.length);
    s.set(Prop::baseType);
    s.set(Prop::length);
  }
  set_unmodified(s);
  s.set_lexical_parent(ids_.exe);
  return true;
}

bool TypeStreams::decode_type(uint32_t index, Symbol& s, int depth) {
  // Damaged records can refer to each other in a circle; the depth limit turns such a chain into a
  // failure instead of endless recursion.
  if (depth > max_type_depth) return false;
  if (index < first_type_index || index == no_type_id) return decode_simple(index, s);
  if (!tpi_.contains(index)) return false;
  uint16_t kind = tpi_.kind(index);
  ByteReader r(tpi_.content(index));
  if (kind == lf_modifier) {
    uint32_t inner;
    uint16_t mods;
    if (!r.u32(inner) || !r.u16(mods)) return false;
    uint32_t target = inner == 0 ? no_type_id : resolve(inner);
    // The target is decoded into the same symbol first, so at this point s.id is the unmodified
    // type. It has to be saved before the modifier's own index replaces it.
    if (target == index || !decode_type(target, s, depth + 1)) return false;
    s.unmodified_type_id = s.id;
    s.set(Prop::unmodifiedTypeId);
    s.id = index;
    // Flags are only added, never cleared, so a const modifier over a volatile one gives both, and
    // a const pointer stays const.
    if (mods & 1) s.set_flag(Prop::constType, true);
    if (mods & 2) s.set_flag(Prop::volatileType, true);
    if (mods & 4) s.set_flag(Prop::unalignedType, true);
    return true;
  }
  UdtRecord u;
  if (read_udt(index, u)) {
    uint32_t def = resolve(index);
    // A forward reference is answered with its definition, including the definition's id, so s.id
    // may differ from the index asked for.
    if (def != index) return decode_type(def, s, depth + 1);
    s.id = index;
    s.tag = u.is_enum ? tag_enum : tag_udt;
    s.name.assign(normalized_type_name(u.name));
    s.set(Prop::name);
    set_udt_flags(u.options, s);
    set_unmodified(s);
    s.set_lexical_parent(ids_.exe);
    s.set_class_parent(class_parent_of(index, u));
    if (u.is_enum) {
      s.set_type(type_ref(u.underlying));
      uint8_t basic;
      uint64_t length;
      if (simple_basic(strip_modifiers(u.underlying), basic, length)) {
        s.base_type = basic;
        s.set(Prop::baseType);
      }
      // An enumeration record has no size of its own; the length is that of the underlying type.
      s.length = type_length(u.underlying, depth + 1);
      s.set(Prop::length);
    } else {
      s.length = u.size;
      s.set(Prop::length);
      set_udt_kind(u.leaf, type_ref(u.vshape), s);
    }
    return true;
  }
  s.id = index;
  set_unmodified(s);
  s.set_lexical_parent(ids_.exe);
  switch (kind) {
    case lf_pointer: {
      uint32_t referent, attrs;
      if (!r.u32(referent) || !r.u32(attrs)) return false;
      s.tag = tag_pointer_type;
      s.length = type_length(index);
      s.set(Prop::length);
      s.set_type(type_ref(referent, true));
      // The mode is in bits 5 to 7, where 1 is an lvalue reference and 4 an rvalue reference.
      // Attributes 0x2A give mode 1, and 0x8A give mode 4.
      uint32_t mode = (attrs >> 5) & 7;
      s.set_flag(Prop::reference, mode == 1 || mode == 4);
      // A pointer carries its modifiers in its own attributes, so these lines replace the flags
      // cleared above.
      s.set_flag(Prop::volatileType, attrs & 0x200);
      s.set_flag(Prop::constType, attrs & 0x400);
      s.set_flag(Prop::unalignedType, attrs & 0x800);
      return true;
    }
    case lf_array: {
      uint32_t elem, idx;
      Constant size;
      if (!r.u32(elem) || !r.u32(idx) || !r.numeric(size)) return false;
      s.tag = tag_array_type;
      s.length = size.bits;
      s.set(Prop::length);
      s.set_type(type_ref(elem, true));
      if (uint32_t it = type_ref(idx)) {
        s.array_index_type_id = it;
        s.set(Prop::arrayIndexType);
        s.set(Prop::arrayIndexTypeId);
      }
      uint64_t element = type_length(elem, depth + 1);
      // The record stores the size in bytes, not the count: 40 bytes of 4-byte elements give 10.
      // An element of unknown or zero length gives 0 instead of a division by zero, and a huge
      // count is capped at 32 bits.
      s.count = element ? static_cast<uint32_t>(std::min<uint64_t>(size.bits / element, 0xFFFFFFFFu)) : 0;
      s.set(Prop::count);
      return true;
    }
    case lf_procedure:
    case lf_mfunction: {
      uint32_t rv, cls = 0, self = 0, arglist;
      uint8_t cc, attrs;
      uint16_t n;
      int32_t adjust = 0;
      if (!r.u32(rv)) return false;
      // Both function records share the middle fields. A member function adds its class and this
      // type before them and the this adjustment after them, so the order of these reads must not
      // change.
      if (kind == lf_mfunction && (!r.u32(cls) || !r.u32(self))) return false;
      if (!r.u8(cc) || !r.u8(attrs) || !r.u16(n) || !r.u32(arglist)) return false;
      if (kind == lf_mfunction && !r.i32(adjust)) return false;
      s.tag = tag_function_type;
      s.set_type(type_ref(rv));
      s.calling_convention = cc;
      s.set(Prop::callingConvention);
      const OwnerRange* args = nullptr;
      auto it = std::lower_bound(arg_owners_.begin(), arg_owners_.end(), index,
                                 [](const OwnerRange& o, uint32_t i) { return o.owner < i; });
      if (it != arg_owners_.end() && it->owner == index) args = &*it;
      // The range count is preferred so that the count agrees with the argument ids type_children
      // lists; the number in the record serves only when there is no range.
      s.count = args ? args->count : n;
      s.set(Prop::count);
      if (kind == lf_mfunction) {
        // A damaged record may name something other than a class here, and that must not become
        // the parent.
        if (names_right_kind(tpi_, cls, Referent::udt)) s.set_class_parent(type_ref(cls));
        if (uint32_t p = type_ref(self)) {
          s.object_pointer_type_id = p;
          s.set(Prop::objectPointerType);
        }
        s.this_adjust = adjust;
        s.set(Prop::thisAdjust);
      }
      return true;
    }
    case lf_vtshape: {
      uint16_t count;
      if (!r.u16(count)) return false;
      s.tag = tag_vtable_shape;
      s.count = count;
      s.set(Prop::count);
      return true;
    }
    default:
      return false;
  }
}

void TypeStreams::forward_alias(uint32_t aliased, Symbol& s) const {
  uint16_t mods = 0;
  // The modifiers passed on the way are collected in mods and applied at the end, while the rest
  // is read from the bare type.
  uint32_t t = strip_modifiers(aliased, &mods);
  s.length = type_length(aliased);
  s.set(Prop::length);
  UdtRecord u;
  uint8_t basic;
  uint64_t length;
  if (read_udt(t, u)) {
    set_udt_flags(u.options, s);
    if (u.is_enum) {
      if (simple_basic(strip_modifiers(u.underlying), basic, length)) {
        s.base_type = basic;
        s.set(Prop::baseType);
      }
    } else {
      set_udt_kind(u.leaf, type_ref(u.vshape), s);
    }
  } else if (simple_basic(t, basic, length)) {
    s.base_type = basic;
    s.set(Prop::baseType);
  } else if (tpi_.kind(t) == lf_pointer) {
    ByteReader r(tpi_.content(t));
    uint32_t referent, attrs;
    if (r.u32(referent) && r.u32(attrs)) {
      uint32_t mode = (attrs >> 5) & 7;
      s.set_flag(Prop::reference, mode == 1 || mode == 4);
    }
  }
  // Only the collected modifiers count here: the const bit in a pointer's own attributes is not
  // carried over to the alias.
  s.set_flag(Prop::constType, mods & 1);
  s.set_flag(Prop::volatileType, mods & 2);
  s.set_flag(Prop::unalignedType, mods & 4);
}

}  // namespace zelk::pdb
