/*
 * Decodes CodeView field lists and method lists from a TypeTable into flat Member lists, and
 * checks single records for damage. read_member decodes one entry; walk drives it through a record
 * and its continuations, drops entries that refer to the wrong kind of record and hands the rest
 * to callbacks. read_field_list collects and count_field_list counts through that same walk and
 * the same member_limit, so their totals agree. The four functions at the end take the raw content
 * of one record and follow no continuation: the "whole" pair tests that it decodes to its end, the
 * "right_kinds" pair tests what it refers to.
 */
#include "model/types/field_list.h"

#include <unordered_set>

#include "model/base/byte_reader.h"
#include "model/types/leaf_kinds.h"
#include "model/types/record_kinds.h"

namespace zelk::pdb {
namespace {

// One member record; false when it cannot be read (the list ends there). A continuation sets
// next instead of producing a member; an LF_METHOD sets method_list and method_count.
struct RawMember {
  Member member;
  // Stays false for LF_INDEX, LF_METHOD and LF_VFUNCOFF, which yield no member by themselves.
  bool is_member = false;
  // Zero means no continuation, so an LF_INDEX naming 0 is consumed and ignored.
  uint32_t next = 0;
  uint32_t method_list = 0;
};

// Reads the leaf, then exactly the fields that leaf has, leaving the reader just past the entry.
// Entries carry no length, so an unknown leaf cannot be skipped and has to fail. On false, out may
// be half filled and must not be used. The caller passes a fresh RawMember each time, since fields
// a leaf lacks are left untouched.
bool read_member(ByteReader& r, RawMember& out) {
  uint16_t leaf;
  if (!r.u16(leaf)) return false;
  Member& m = out.member;
  uint16_t pad;
  switch (leaf) {
    case 0x1400:    // LF_BCLASS
    case 0x151a: {  // LF_BINTERFACE
      m.kind = MemberKind::base_class;
      if (!r.u16(m.attributes) || !r.u32(m.type) || !r.numeric(m.offset)) return false;
      break;
    }
    case 0x1401:    // LF_VBCLASS
    case 0x1402: {  // LF_IVBCLASS
      m.kind = leaf == 0x1401 ? MemberKind::virtual_base : MemberKind::indirect_virtual_base;
      Constant index;
      if (!r.u16(m.attributes) || !r.u32(m.type) || !r.u32(m.vbptr_type) || !r.numeric(m.offset) ||
          !r.numeric(index))
        return false;
      // The index is stored as a variable-length numeric; only its low 32 bits are kept.
      m.vtable_index = static_cast<uint32_t>(index.bits);
      break;
    }
    case 0x1409:  // LF_VFUNCTAB
      m.kind = MemberKind::vfunctab;
      if (!r.u16(pad) || !r.u32(m.type)) return false;
      break;
    case 0x140c: {  // LF_VFUNCOFF: no symbol of its own
      uint32_t type;
      int32_t off;
      if (!r.u16(pad) || !r.u32(type) || !r.i32(off)) return false;
      // Returning before is_member is set lets the callers step over this entry and go on with the
      // next one.
      return true;
    }
    case 0x140a:  // LF_FRIENDCLS
      m.kind = MemberKind::friend_class;
      if (!r.u16(pad) || !r.u32(m.type)) return false;
      break;
    case 0x150c:  // LF_FRIENDFCN
      m.kind = MemberKind::friend_function;
      if (!r.u16(pad) || !r.u32(m.type) || !r.cstring(m.name)) return false;
      break;
    case 0x1404:  // LF_INDEX
      if (!r.u16(pad) || !r.u32(out.next)) return false;
      return true;
    case 0x150d:  // LF_MEMBER
      m.kind = MemberKind::member;
      if (!r.u16(m.attributes) || !r.u32(m.type) || !r.numeric(m.offset) || !r.cstring(m.name))
        return false;
      break;
    case 0x150e:  // LF_STMEMBER
      m.kind = MemberKind::static_member;
      if (!r.u16(m.attributes) || !r.u32(m.type) || !r.cstring(m.name)) return false;
      break;
    case 0x150f: {  // LF_METHOD
      uint16_t count;
      m.kind = MemberKind::method;
      if (!r.u16(count) || !r.u32(out.method_list) || !r.cstring(m.name)) return false;
      return true;
    }
    case 0x1510:    // LF_NESTTYPE
    case 0x1512: {  // LF_NESTTYPEEX
      m.kind = MemberKind::nested_type;
      // Both leaves have the same layout, but only LF_NESTTYPEEX has attributes in the first two
      // bytes; for LF_NESTTYPE they are padding and must not reach the member.
      if (!r.u16(leaf == 0x1510 ? pad : m.attributes) || !r.u32(m.type) || !r.cstring(m.name))
        return false;
      break;
    }
    case 0x1511:  // LF_ONEMETHOD
      m.kind = MemberKind::method;
      if (!r.u16(m.attributes) || !r.u32(m.type)) return false;
      // The vtable offset is present only for introducing virtual methods. Reading it for others
      // would take the first four bytes of the name; has_vtable_offset tells a real offset 0 from
      // an absent one.
      if (is_introducing(m.attributes)) {
        if (!r.u32(m.vtable_index)) return false;
        m.has_vtable_offset = true;
      }
      if (!r.cstring(m.name)) return false;
      break;
    case 0x1502:  // LF_ENUMERATE
      m.kind = MemberKind::enumerator;
      // An enumerator has no type; its value is kept in offset.
      if (!r.u16(m.attributes) || !r.numeric(m.offset) || !r.cstring(m.name)) return false;
      break;
    default:
      return false;
  }
  out.is_member = true;
  return true;
}

// Whether the references of a member name records of the kinds they may: a member of another
// kind is dropped (and the record counted as damage, see field_list_record_names_right_kinds).
bool names_right_kinds(const TypeTable& types, const RawMember& raw) {
  // The continuation and the method list are tested before is_member, because entries that set
  // them leave it false and would otherwise pass unchecked.
  if (raw.next != 0) return names_right_kind(types, raw.next, Referent::field_list);
  if (raw.method_list != 0) return names_right_kind(types, raw.method_list, Referent::method_list);
  if (!raw.is_member) return true;
  const Member& m = raw.member;
  switch (m.kind) {
    case MemberKind::base_class:
      return names_right_kind(types, m.type, Referent::udt);
    case MemberKind::virtual_base:
    case MemberKind::indirect_virtual_base:
      return names_right_kind(types, m.type, Referent::udt) && names_right_kind(types, m.vbptr_type, Referent::type);
    case MemberKind::method:
    case MemberKind::friend_function:
      return names_right_kind(types, m.type, Referent::function);
    case MemberKind::enumerator:
      return true;
    default:
      return names_right_kind(types, m.type, Referent::type);
  }
}

bool method_names_right_kind(const TypeTable& types, uint32_t type) {
  return names_right_kind(types, type, Referent::function);
}

// Calls sink(member) for each member and sink_methods(list, name) for each LF_METHOD.
template <typename MemberSink, typename MethodSink>
void walk(const TypeTable& types, uint32_t field_list, MemberSink&& sink, MethodSink&& methods) {
  std::unordered_set<uint32_t> seen;
  uint32_t current = field_list;
  // The set ends a chain that loops back: with A continuing in B and B in A, each is read once and
  // the second visit to A stops the walk.
  while (current != 0 && types.kind(current) == lf_fieldlist && seen.insert(current).second) {
    ByteReader r(types.content(current));
    uint32_t next = 0;
    while (!r.at_end()) {
      RawMember raw;
      // An unreadable entry also ends the chain, because next is still 0 here.
      if (!read_member(r, raw)) break;
      r.skip_padding();
      // The entry has been consumed in full by now, so dropping it leaves the reader at the next
      // one. A dropped continuation leaves next at 0.
      if (!names_right_kinds(types, raw)) continue;
      if (raw.next != 0) {
        next = raw.next;
        break;
      }
      if (raw.method_list != 0) {
        // A false from either callback ends the whole walk, not just this record.
        if (!methods(raw.method_list, raw.member.name)) return;
      } else if (raw.is_member) {
        if (!sink(raw.member)) return;
      }
    }
    current = next;
  }
}

// Calls entry(attributes, type, vtable offset, has offset) for each method of a method list.
template <typename Entry>
bool walk_method_list(const TypeTable& types, uint32_t list, Entry&& entry) {
  // False means only that entry asked to stop. A list of another kind or a truncated one returns
  // true, so the caller's field list goes on and the entries already delivered stand.
  if (types.kind(list) != lf_methodlist) return true;
  ByteReader r(types.content(list));
  while (!r.at_end()) {
    uint16_t attributes, pad;
    uint32_t type, vtable = 0;
    if (!r.u16(attributes) || !r.u16(pad) || !r.u32(type)) break;
    bool intro = is_introducing(attributes);
    if (intro && !r.u32(vtable)) break;
    // This test comes after the optional offset is read; skipping earlier would leave those four
    // bytes to be taken for the next entry.
    if (!method_names_right_kind(types, type)) continue;
    if (!entry(attributes, type, vtable, intro)) return false;
  }
  return true;
}

}  // namespace

std::vector<Member> read_field_list(const TypeTable& types, uint32_t field_list) {
  std::vector<Member> out;
  walk(
      types, field_list,
      [&](const Member& m) {
        out.push_back(m);
        // Tested after the push, so the result never exceeds member_limit; the method list
        // callback below applies the same limit to each overload.
        return out.size() < member_limit;
      },
      [&](uint32_t list, std::string_view name) {
        return walk_method_list(types, list, [&](uint16_t attributes, uint32_t type, uint32_t vtable, bool intro) {
          Member m;
          m.kind = MemberKind::method;
          m.attributes = attributes;
          m.type = type;
          m.vtable_index = vtable;
          m.has_vtable_offset = intro;
          m.name = name;
          out.push_back(m);
          return out.size() < member_limit;
        });
      });
  return out;
}

// Returns the size read_field_list would give, without building members. method_list_entries is a
// cache indexed by type index minus first_type_index; the caller must provide an element for each
// type in the table, zeroed before the first call, and may reuse it only with the same table.
size_t count_field_list(const TypeTable& types, uint32_t field_list,
                        std::vector<uint32_t>& method_list_entries) {
  size_t count = 0;
  walk(
      types, field_list,
      [&](const Member&) { return ++count < member_limit; },
      [&](uint32_t list, std::string_view) {
        uint32_t entries = 0;
        if (types.contains(list)) {
          uint32_t& cached = method_list_entries[list - first_type_index];
          if (cached == 0) {
            uint32_t n = 0;
            // Counts the full list without regard to member_limit, since the cached number also
            // serves other field lists that have more room left.
            walk_method_list(types, list, [&](uint16_t, uint32_t, uint32_t, bool) { ++n; return true; });
            // A list of 3 usable entries is stored as 4 and an empty one as 1, so empty lists are
            // not walked again either.
            cached = n + 1;  // stored plus one, so that 0 means "not counted yet"
          }
          entries = cached - 1;
        }
        count += entries;
        if (count >= member_limit) {
          // A list can overshoot: 2 below the limit, a list of 5 entries would end 3 above it,
          // while read_field_list stops exactly at the limit.
          count = member_limit;
          return false;
        }
        return true;
      });
  return count;
}

bool field_list_record_is_whole(std::span<const uint8_t> content) {
  ByteReader r(content);
  r.skip_padding();
  while (!r.at_end()) {
    RawMember raw;
    if (!read_member(r, raw)) return false;
    r.skip_padding();
  }
  return true;
}

// False only for a reference to the wrong kind; such entries are the ones walk drops.
bool field_list_record_names_right_kinds(const TypeTable& types, std::span<const uint8_t> content) {
  ByteReader r(content);
  r.skip_padding();
  while (!r.at_end()) {
    RawMember raw;
    if (!read_member(r, raw)) return true;  // the rest is another damage, said apart
    r.skip_padding();
    if (!names_right_kinds(types, raw)) return false;
  }
  return true;
}

bool method_list_record_names_right_kinds(const TypeTable& types, std::span<const uint8_t> content) {
  ByteReader r(content);
  while (!r.at_end()) {
    uint16_t attributes, pad;
    uint32_t type, vtable;
    // A truncated entry is left to method_list_record_is_whole, so one fault is not reported as
    // both kinds of damage.
    if (!r.u16(attributes) || !r.u16(pad) || !r.u32(type)) return true;
    if (is_introducing(attributes) && !r.u32(vtable)) return true;
    if (!method_names_right_kind(types, type)) return false;
  }
  return true;
}

// An entry takes 8 bytes, or 12 when introducing. A plain entry followed by an introducing one
// needs 20 bytes; with 18 the last offset cannot be read and the result is false. Empty content is
// whole.
bool method_list_record_is_whole(std::span<const uint8_t> content) {
  ByteReader r(content);
  while (!r.at_end()) {
    uint16_t attributes, pad;
    uint32_t type, vtable;
    if (!r.u16(attributes) || !r.u16(pad) || !r.u32(type)) return false;
    if (is_introducing(attributes) && !r.u32(vtable)) return false;
  }
  return true;
}

}  // namespace zelk::pdb
