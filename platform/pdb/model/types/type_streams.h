// The type streams: the TPI's types and the IPI's ids, checked and indexed once (forward
// references resolved to their definitions, the members and arguments numbered), and decoded
// as symbols when asked for. The damage the types hold is counted here.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <llvm/DebugInfo/CodeView/CodeView.h>

#include "model/base/id_layout.h"
#include "model/base/name_index.h"
#include "model/base/symbol.h"
#include "model/types/field_list.h"
#include "model/types/type_table.h"

namespace llvm::pdb {
class PDBFile;
}

namespace zelk::pdb {

class Damage;

constexpr int max_type_depth = 48;  // longest chain of type references followed

// An option of a class, structure, union or enumeration record.
inline bool has_class_option(uint16_t options, llvm::codeview::ClassOptions option) {
  return (options & static_cast<uint16_t>(option)) != 0;
}

// The members of a type or the arguments of a function type: the owner's type index and the
// first id of its range.
struct OwnerRange {
  uint32_t owner = 0;
  uint32_t start = 0;
  uint32_t count = 0;
};

// The facts of a UDT or enum record, whatever its leaf.
struct UdtRecord {
  uint16_t leaf = 0;
  uint16_t options = 0;
  uint32_t field_list = 0;
  uint32_t vshape = 0;
  uint32_t underlying = 0;  // enums
  uint64_t size = 0;
  std::string_view name;
  std::string_view unique_name;
  bool is_enum = false;
  bool damaged = false;  // a reference that cannot be right was dropped (see read_udt)
  bool foreign_field_list = false;  // the field list named a record of another kind, dropped
  bool is_forward() const { return has_class_option(options, llvm::codeview::ClassOptions::ForwardReference); }
  bool is_nested() const { return has_class_option(options, llvm::codeview::ClassOptions::Nested); }
};

class TypeStreams {
 public:
  explicit TypeStreams(const IdLayout& ids) : ids_(ids) {}

  // Reads the TPI and IPI streams the directory has, and indexes the types. A stream that
  // fails the checks is left out: the PDB still opens, without its types.
  void read(llvm::pdb::PDBFile& file, Damage& damage);

  const TypeTable& tpi() const { return tpi_; }
  const TypeTable& ipi() const { return ipi_; }
  // The members' and the arguments' ranges, ascending by owner and start.
  const std::vector<OwnerRange>& member_owners() const { return member_owners_; }
  const std::vector<OwnerRange>& arg_owners() const { return arg_owners_; }
  // The range that holds the member or argument (an id less its base); null when none does.
  static const OwnerRange* owner_of(const std::vector<OwnerRange>& owners, uint32_t relative);

  bool read_udt(uint32_t index, UdtRecord& out) const;
  // The name of the UDT record at index, as it lies; empty when it is none.
  std::string_view udt_name(uint32_t index) const;
  // The definition's index of a forward reference, else the index.
  uint32_t resolve(uint32_t index) const;
  // The id a reference to the type gives: 0 where it leads to no type the model can decode.
  uint32_t type_ref(uint32_t index, bool notype_is_type = false) const;
  uint32_t strip_modifiers(uint32_t index, uint16_t* modifiers = nullptr) const;
  uint64_t type_length(uint32_t index, int depth = 0) const;
  bool simple_basic(uint32_t index, uint8_t& basic, uint64_t& length) const;
  std::vector<uint32_t> argument_types(uint32_t function_type) const;
  Constant constant_for_type(uint32_t type, Constant c) const;
  // The facts of the type a typedef or a base class aliases.
  void forward_alias(uint32_t aliased, Symbol& s) const;
  // The members of the owner, as many as its range numbers.
  std::shared_ptr<const std::vector<Member>> members_of(uint32_t owner);

  bool decode_simple(uint32_t index, Symbol& s) const;
  bool decode_type(uint32_t index, Symbol& s, int depth);
  bool decode_member(const OwnerRange& owner, uint32_t ordinal, Symbol& s);
  bool decode_arg(const OwnerRange& owner, uint32_t ordinal, Symbol& s);
  std::vector<uint32_t> type_children(uint32_t index, uint8_t tag);

  // The damage met so far, by type index (untyped members: by member id).
  const std::set<uint32_t>& looping_types() const { return looping_types_; }
  const std::set<uint32_t>& untyped_members() const { return untyped_members_; }
  const std::set<uint32_t>& undecodable_types() const { return undecodable_types_; }
  const std::set<uint32_t>& id_records_in_types() const { return id_records_in_types_; }
  const std::set<uint32_t>& wrong_kind_references() const { return wrong_kind_references_; }

 private:
  void index_types();
  bool type_record_is_readable(uint32_t index) const;
  bool references_name_right_kinds(uint32_t index) const;
  bool names_no_type(uint32_t index) const;
  bool integral_underlying(uint32_t index) const;
  bool decodable_type(uint32_t index) const;
  bool decodable_record(uint32_t index) const;
  uint32_t class_parent_of(uint32_t index, const UdtRecord& udt);
  const OwnerRange* member_range(uint32_t owner) const;
  bool reference_cut(uint32_t index) const;
  void type_references(uint32_t index, std::vector<uint32_t>& out) const;

  const IdLayout& ids_;
  TypeTable tpi_;
  TypeTable ipi_;
  std::vector<uint32_t> canonical_;  // type index -> definition's index (forward refs resolved)
  NameIndex definition_by_unique_name_;
  NameIndex definition_by_name_;
  std::unordered_map<uint32_t, uint32_t> nested_parent_;  // nested type -> enclosing type
  std::vector<OwnerRange> member_owners_;                 // ascending owner and start
  std::vector<OwnerRange> arg_owners_;
  // The member lists read last: the walk over a type's members asks for the same list once
  // per member, and keeping every list would cost more than the PDB itself.
  static constexpr size_t members_cache_size = 32;
  std::vector<std::pair<uint32_t, std::shared_ptr<const std::vector<Member>>>> members_cache_;
  size_t members_cache_next_ = 0;
  mutable std::vector<uint8_t> decodable_state_;  // by type: 0 not asked yet, 1 decodable, 2 not
  // Types no reference may lead to (see reference_cut), found when first referred to.
  mutable std::vector<uint8_t> reference_state_;
  mutable std::vector<uint32_t> reference_size_;

  // Records that cannot be decoded; id records where types belong (the TPI stream holding
  // what the IPI should); records whose type references name records of a kind they may not.
  std::set<uint32_t> undecodable_types_;
  std::set<uint32_t> id_records_in_types_;
  std::set<uint32_t> wrong_kind_references_;
  mutable std::set<uint32_t> looping_types_;  // cut for lying on a loop: damage to be said
  std::set<uint32_t> untyped_members_;  // member ids whose type index names no type
};

// Virtual, intro, pure, static and the vtable offset of a method member.
void set_method_kind(const Member& m, Symbol& s);

}  // namespace zelk::pdb
