// DbgHelp's side of the structure walks (dbwrite/udt_body_walk.h, dbwrite/udt_members_walk.h),
// what both read of a child: a bit field is taken from bit 0 only; static members and thunks
// are applied for the own PDB.
#pragma once

#include <cstdint>
#include <string>

#include "dbghelp/import_member_checks.h"
#include "dbghelp/import_statics.h"
#include "dbghelp/type_import.h"
#include "dbghelp/typeinfo_record.h"
#include "dbwrite/udt_child_kind.h"
#include "dbwrite/udt_member_names.h"

namespace ImageHlp {

// Answers a structure walk's questions about one child at a time. Facts about the child come
// straight from its record, while those about its type come from type_record, which
// load_member_type or import_base must fill first. The next fetch overwrites it, so answers about
// one child's type have to be used before moving on.
class udt_child_road_t {
public:
  typedef typeinfoex_t child_t;
  typedef uint32_t offset_t;

  explicit udt_child_road_t(const typeinfoex_t& udt) : udt(udt) {}

  udt_child_t kind(const child_t& child) const { return classify_member_child(child); }
  offset_t offset(const child_t& child) const { return child.Offset; }
  void check_bit_position(const child_t& child, udt_child_t) const {
    refuse_bit_field_position(child);
  }

  void load_member_type(const child_t& child, const char* what) { fetch_member_type(child, type_record, what); }
  std::string member_name(const char* prefix, const child_t& child, bool vtable) const {
    return udt_member_name(prefix, child, vtable);
  }

  void import_base(const child_t& child) {
    fetch_member_type(child, type_record, "BaseClass");
    ImportType(type_record, nullptr, false);
  }
  std::string base_prefix(const char* prefix) const { return udt_base_prefix(prefix, type_record); }
  bool is_virtual_base(const child_t& child) const { return child.VirtualBaseClass; }

  // A result of -1 from ImportType counts as failure. The temporary name lives until the call
  // returns.
  bool import_nested(const child_t& child) const { return ImportType(child, udt.display_name().c_str(), false) != -1; }
  // Both calls read type_record as last filled, so it must still hold this child's type.
  void after_child(const child_t& child, udt_child_t kind) {
    if (kind == udt_child_t::static_member) ApplyStaticMember(child, type_record);
    if (kind == udt_child_t::thunk) ApplyThunk(child, type_record);
  }

protected:
  // Held by reference: the parent record must outlive the road.
  const typeinfoex_t& udt;
  typeinfoex_t type_record;
};

} // namespace ImageHlp
