// The members of a field list (LF_FIELDLIST), read by the model itself: LLVM 14 does not decode
// the friend records MSVC writes, and a continuation (LF_INDEX) may lead anywhere. The reader
// follows continuations once each, expands LF_METHOD into the entries of its method list,
// passes over a member whose type reference names a record of a kind it may not (a field list
// as a member's type) and stops at a record it cannot read, keeping what came before.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/base/symbol.h"
#include "model/types/type_table.h"

namespace zelk::pdb {

enum class MemberKind : uint8_t {
  base_class,
  virtual_base,
  indirect_virtual_base,
  vfunctab,
  member,
  static_member,
  method,
  nested_type,
  friend_class,
  friend_function,
  enumerator,
};

struct Member {
  MemberKind kind = MemberKind::member;
  uint16_t attributes = 0;   // CV_fldattr_t
  uint32_t type = 0;         // member, base, nested, friend or method type
  uint32_t vbptr_type = 0;   // virtual bases
  Constant offset;           // member or base offset, vbptr offset, enumerator value
  uint32_t vtable_index = 0; // virtual bases: vbtable index; introducing methods: vftable offset
  bool has_vtable_offset = false;
  std::string_view name;
};

// No type has more members than this; the rest of a larger list is dropped.
constexpr size_t member_limit = 1u << 18;

// The members of the field list at index, in record order.
std::vector<Member> read_field_list(const TypeTable& types, uint32_t field_list);

// The number of members read_field_list gives, without building them. method_list_entries
// is a cache of method-list sizes (index - first_type_index), filled on the way.
size_t count_field_list(const TypeTable& types, uint32_t field_list,
                        std::vector<uint32_t>& method_list_entries);

// Whether every member of one LF_FIELDLIST record (its content) or every entry of one
// LF_METHODLIST can be read: the readers above stop at the first that cannot.
bool field_list_record_is_whole(std::span<const uint8_t> content);
bool method_list_record_is_whole(std::span<const uint8_t> content);

// Whether every type reference of one LF_FIELDLIST or LF_METHODLIST record names a record of
// a kind it may: the readers above pass over a member whose reference does not.
bool field_list_record_names_right_kinds(const TypeTable& types, std::span<const uint8_t> content);
bool method_list_record_names_right_kinds(const TypeTable& types, std::span<const uint8_t> content);

// CV_fldattr_t parts.
inline uint8_t member_access(uint16_t attributes) { return attributes & 3; }
inline uint8_t method_kind(uint16_t attributes) { return (attributes >> 2) & 7; }
inline bool is_introducing(uint16_t attributes) {
  uint8_t k = method_kind(attributes);
  return k == 4 || k == 6;
}

}  // namespace zelk::pdb
