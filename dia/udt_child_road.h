// The DIA engine's side of the structure walks (dbwrite/udt_body_walk.h,
// dbwrite/udt_members_walk.h), what both read of a child: a member's type is read as it is
// converted, a base's whole (its prefix reads the name); every child at a static location is
// applied for the own PDB.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "dbwrite/udt_child_kind.h"
#include "dbwrite/udt_member_names.h"
#include "dia/apply_symbol.h"
#include "dia/com_holders.h"
#include "dia/data_member_place.h"
#include "dia/dia_symbol.h"
#include "dia/state/loader_state.h"
#include "dia/type_import.h"
#include "dia/type_queries.h"

namespace DIA {

// A child of a UDT as the walks are handed it.
struct udt_child_symbol_t {
  const com_ptr_holder_t<IDiaSymbol>& symbol;
  const DiaSymbol& record;
};

class udt_child_road_t {
public:
  typedef udt_child_symbol_t child_t;
  typedef int32_t offset_t;

  udt_child_t kind(const child_t& child) const { return UdtChildKind(child.record); }
  offset_t offset(const child_t& child) const { return child.record.offset; }

  void load_member_type(const child_t& child, const char* what) {
    require_type(child, what);
    LoadConvertedType(type_record, child.record.type);
  }
  std::string member_name(const char* prefix, const child_t& child, bool vtable) const {
    return udt_member_name(prefix, child.record, vtable);
  }

  void import_base(const child_t& child) {
    require_type(child, "BaseClass");
    type_record.load_properties(child.record.type);
    ImportType(child.record.type, type_record, false);
  }
  std::string base_prefix(const char* prefix) const { return udt_base_prefix(prefix, type_record); }
  bool is_virtual_base(const child_t& child) const {
    return child.record.virtualBaseClass || child.record.indirectVirtualBaseClass;
  }

  bool import_nested(const child_t& child) const { return ImportType(child.symbol, child.record, false) != -1; }
  void after_child(const child_t& child, udt_child_t) const {
    if (!foreign_import && child.record.locationType == LocIsStatic) ApplySymbol(child.symbol, child.record, nullptr);
  }

protected:
  static void require_type(const child_t& child, const char* what) {
    if (!child.record.type) throw std::logic_error(std::string("no type for member (") + what + ")");
  }

  DiaSymbol type_record;
};

} // namespace DIA
