// The members of field lists and the arguments of function types as symbols.
#include "model/types/type_streams.h"

#include <algorithm>

#include "model/base/byte_reader.h"
#include "model/base/names.h"
#include "model/types/leaf_kinds.h"
#include "model/types/record_kinds.h"

namespace zelk::pdb {

// Turns field-list members and function arguments into symbols, and lists the child ids of a type.
// An id is a base plus the owner's range start plus the ordinal, so decoding and listing must use
// the same ranges and the same member order. Both take members from members_of, which keeps recent
// lists in a small cache, while arguments are read afresh. The owner tables are searched by
// bisection and must stay sorted by owner. Decoding also notes damaged, untyped and
// self-containing types in sets kept by the class.
const OwnerRange* TypeStreams::member_range(uint32_t owner) const {
  auto it = std::lower_bound(member_owners_.begin(), member_owners_.end(), owner,
                             [](const OwnerRange& r, uint32_t o) { return r.owner < o; });
  return it != member_owners_.end() && it->owner == owner ? &*it : nullptr;
}

std::shared_ptr<const std::vector<Member>> TypeStreams::members_of(uint32_t owner) {
  // A plain scan is enough because the cache never grows beyond members_cache_size entries.
  for (const auto& [cached, list] : members_cache_)
    if (cached == owner) return list;
  UdtRecord u;
  std::vector<Member> list;
  // An owner that cannot be read, or has no field list, gives an empty list, and that result is
  // cached like any other.
  if (read_udt(owner, u) && u.field_list) list = read_field_list(tpi_, u.field_list);
  const OwnerRange* range = member_range(owner);
  // Only ever shrinks the list. Ordinals past the owner's range would run into the ids of the next
  // owner, and an owner without a range has no ids to give, so its list becomes empty.
  list.resize(std::min<size_t>(list.size(), range ? range->count : 0));
  auto shared = std::make_shared<const std::vector<Member>>(std::move(list));
  if (members_cache_.size() < members_cache_size) {
    members_cache_.emplace_back(owner, shared);
  } else {
    // Once the cache is full, slots are replaced in turn, however recently they were used. A
    // caller still holding the replaced list keeps it alive through its own shared_ptr.
    members_cache_[members_cache_next_] = {owner, shared};
    members_cache_next_ = (members_cache_next_ + 1) % members_cache_size;
  }
  return shared;
}

void set_method_kind(const Member& m, Symbol& s) {
  uint8_t k = method_kind(m.attributes);
  // The kind sits in bits 2 to 4 of the attributes. For 0x13 the access is 3 and the kind is 4, so
  // the method is virtual and introducing, but not pure or static.
  s.set_flag(Prop::virtual_, k == 1 || k == 4 || k == 5 || k == 6);
  s.set_flag(Prop::intro, k == 4 || k == 6);
  s.set_flag(Prop::pure, k == 5 || k == 6);
  s.set_flag(Prop::isStatic, k == 2);
  // The separate flag is needed because 0 is a valid offset: testing vtable_index alone would lose
  // the first slot.
  if (m.has_vtable_offset) {
    s.virtual_base_offset = m.vtable_index;
    s.set(Prop::virtualBaseOffset);
  }
}

bool TypeStreams::decode_member(const OwnerRange& range, uint32_t ordinal, Symbol& s) {
  // This local shared_ptr keeps the reference m valid even if the cache slot is replaced while the
  // member is being decoded.
  auto members = members_of(range.owner);
  if (ordinal >= members->size()) return false;
  const Member& m = (*members)[ordinal];
  UdtRecord owner;
  read_udt(range.owner, owner);
  // an enumeration's field list under a structure, or a structure's under an enumeration
  if ((m.kind == MemberKind::enumerator) != owner.is_enum) wrong_kind_references_.insert(range.owner);
  // a data member or a base that is the type itself would have it hold itself without end
  const bool holds_itself = resolve(m.type) == range.owner;
  // Set before the switch because the cases below record untyped members by this id. With a range
  // start of 100, ordinal 2 becomes member_base + 102.
  s.id = ids_.member_base + range.start + ordinal;
  s.set_class_parent(range.owner);
  s.set_lexical_parent(ids_.exe);
  auto set_access = [&] {
    // Access 0 means none was recorded, so the property stays unset.
    if (uint8_t a = member_access(m.attributes)) {
      s.access = a;
      s.set(Prop::access);
    }
  };
  switch (m.kind) {
    case MemberKind::member: {
      s.tag = tag_data;
      s.data_kind = data_member;
      s.set(Prop::dataKind);
      s.set_name(m.name);
      set_access();
      set_unmodified(s);
      s.offset = static_cast<int32_t>(m.offset.bits);
      s.set(Prop::offset);
      uint32_t t = resolve(m.type);
      // The type is left unset here, so that whoever follows member types does not come back to
      // the owner forever.
      if (holds_itself) {
        looping_types_.insert(t);
        s.location_type = loc_this_rel;
      } else if (tpi_.kind(t) == lf_bitfield) {
        ByteReader r(tpi_.content(t));
        uint32_t inner;
        uint8_t bits, position;
        if (r.u32(inner) && r.u8(bits) && r.u8(position)) {
          s.location_type = loc_bit_field;
          s.length = bits;
          s.set(Prop::length);
          s.bit_position = position;
          s.set(Prop::bitPosition);
          if (resolve(inner) == t) looping_types_.insert(t);  // a bit field of itself
          else if (names_no_type(inner)) untyped_members_.insert(s.id);
          s.set_type(type_ref(inner));
        }
      } else {
        if (names_no_type(m.type)) untyped_members_.insert(s.id);
        s.location_type = loc_this_rel;
        s.set_type(type_ref(m.type));
      }
      s.set(Prop::locationType);
      return true;
    }
    case MemberKind::static_member: {
      s.tag = tag_data;
      s.data_kind = data_static_member;
      s.set(Prop::dataKind);
      s.set_name(m.name);
      set_access();
      set_unmodified(s);
      if (names_no_type(m.type)) untyped_members_.insert(s.id);
      s.set_type(type_ref(m.type));
      // The member record holds no address for a static member, so the location stays null and no
      // offset is set.
      s.location_type = loc_null;
      s.set(Prop::locationType);
      return true;
    }
    case MemberKind::base_class:
    case MemberKind::virtual_base:
    case MemberKind::indirect_virtual_base: {
      s.tag = tag_base_class;
      if (holds_itself) looping_types_.insert(range.owner);
      if (names_no_type(m.type)) untyped_members_.insert(s.id);
      // With 0 in place of a base that is the owner itself, the name lookup and the length taken
      // by forward_alias do not go back into the owner.
      uint32_t base = holds_itself ? 0 : type_ref(m.type);
      s.set_type(base);
      UdtRecord b;
      if (read_udt(strip_modifiers(base), b)) s.set_name(normalized_type_name(b.name));
      set_access();
      forward_alias(base, s);
      // Must follow forward_alias, which copies the modifiers of the base type; a base class
      // symbol shows none.
      set_unmodified(s);
      bool is_virtual = m.kind != MemberKind::base_class;
      s.set_flag(Prop::virtualBaseClass, is_virtual);
      s.set_flag(Prop::indirectVirtualBaseClass, m.kind == MemberKind::indirect_virtual_base);
      // For a virtual base the record's offset locates the vbptr, and the base itself is found
      // through the vbtable index. A direct base has a plain offset in the owner.
      if (is_virtual) {
        s.vbptr_offset = static_cast<int32_t>(m.offset.bits);
        s.set(Prop::virtualBasePointerOffset);
        s.vbase_disp_index = m.vtable_index;
        s.set(Prop::virtualBaseDispIndex);
      } else {
        s.offset = static_cast<int32_t>(m.offset.bits);
        s.set(Prop::offset);
      }
      return true;
    }
    case MemberKind::vfunctab:
      s.tag = tag_vtable;
      s.set_type(type_ref(m.type));
      set_unmodified(s);
      return true;
    case MemberKind::method: {
      s.tag = tag_function;
      s.set_name(m.name);
      set_access();
      s.set_type(type_ref(m.type));
      set_unmodified(s);
      set_method_kind(m, s);
      return true;
    }
    case MemberKind::nested_type: {
      s.tag = tag_typedef;
      s.set_name(m.name);
      uint32_t target = type_ref(m.type);
      s.set_type(target);
      // No set_unmodified follows, so a nested name for a const type keeps its const flag.
      forward_alias(target, s);
      return true;
    }
    case MemberKind::friend_class:
    case MemberKind::friend_function: {
      s.tag = tag_friend;
      // Undoes the lexical parent set above for all kinds; the class parent stays.
      s.lexical_parent_id = 0;
      s.clear(Prop::lexicalParent);
      s.clear(Prop::lexicalParentId);
      uint32_t target = type_ref(m.type);
      s.set_type(target);
      UdtRecord f;
      // A friend class is named after its type. Friend functions, and friend classes whose type
      // cannot be read, fall back to the name in the member record, if there is one.
      if (m.kind == MemberKind::friend_class && read_udt(strip_modifiers(target), f))
        s.set_name(normalized_type_name(f.name));
      else if (!m.name.empty())
        s.set_name(m.name);
      return true;
    }
    case MemberKind::enumerator: {
      s.tag = tag_data;
      s.data_kind = data_constant;
      s.set(Prop::dataKind);
      s.location_type = loc_constant;
      s.set(Prop::locationType);
      s.set_name(m.name);
      set_unmodified(s);
      s.set_type(range.owner);
      // The enumerator is typed as the enumeration, but its value is fitted to the width and sign
      // of the underlying type.
      s.value = owner.is_enum ? constant_for_type(owner.underlying, m.offset) : m.offset;
      s.set(Prop::value);
      return true;
    }
  }
  return false;
}

bool TypeStreams::decode_arg(const OwnerRange& range, uint32_t ordinal, Symbol& s) {
  std::vector<uint32_t> args = argument_types(range.owner);
  // The range count limits the ordinal as well, for the same reason as in members_of: the next id
  // belongs to another function type.
  if (ordinal >= args.size() || ordinal >= range.count) return false;
  s.id = ids_.arg_base + range.start + ordinal;
  s.tag = tag_function_arg_type;
  s.set_type(type_ref(args[ordinal], true));
  s.set_class_parent(range.owner);
  s.set_lexical_parent(ids_.exe);
  return true;
}

std::vector<uint32_t> TypeStreams::type_children(uint32_t index, uint8_t tag) {
  std::vector<uint32_t> out;
  // A const or volatile form of a type lists the same children as the type itself.
  uint32_t t = strip_modifiers(index);
  uint16_t kind = tpi_.kind(t);
  if (kind == lf_procedure || kind == lf_mfunction) {
    auto it = std::lower_bound(arg_owners_.begin(), arg_owners_.end(), t,
                               [](const OwnerRange& o, uint32_t i) { return o.owner < i; });
    if (it == arg_owners_.end() || it->owner != t) return out;
    // Arguments all share one tag, so a single test replaces filtering them one by one.
    if (tag != tag_null && tag != tag_function_arg_type) return out;
    for (uint32_t i = 0; i < it->count; ++i) out.push_back(ids_.arg_base + it->start + i);
    return out;
  }
  const OwnerRange* range = member_range(t);
  if (!range) return out;
  auto members = members_of(t);
  const std::vector<Member>& list = *members;
  // The index advances over filtered members too, because each id depends on the position in the
  // full list.
  for (uint32_t i = 0; i < list.size(); ++i) {
    const Member& m = list[i];
    uint32_t id = ids_.member_base + range->start + i;
    uint8_t child_tag = tag_data;
    switch (m.kind) {
      case MemberKind::base_class:
      case MemberKind::virtual_base:
      case MemberKind::indirect_virtual_base: child_tag = tag_base_class; break;
      case MemberKind::vfunctab: child_tag = tag_vtable; break;
      case MemberKind::method: child_tag = tag_function; break;
      case MemberKind::friend_class:
      case MemberKind::friend_function: child_tag = tag_friend; break;
      case MemberKind::nested_type: {
        child_tag = tag_typedef;
        uint32_t target = resolve(m.type);
        UdtRecord u;
        // A nested name counts as the type itself only if that type is defined and its class
        // parent is this owner. An alias declared inside the class for an outside type stays a
        // typedef with a member id.
        if (read_udt(target, u) && !u.is_forward() && class_parent_of(target, u) == t) {
          id = target;
          child_tag = u.is_enum ? tag_enum : tag_udt;
        }
        break;
      }
      // Data members, static members and enumerators keep tag_data.
      default: break;
    }
    if (tag == tag_null || tag == child_tag) out.push_back(id);
  }
  return out;
}

}  // namespace zelk::pdb
