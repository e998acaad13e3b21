// The body of a structure's local-type-library form: its members' type strings in order,
// bases inlined, with the members' names.
#include "dia/udt_type_body.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "dbwrite/bit_field_entry.h"
#include "dbwrite/flattened_union.h"
#include "dia/apply_symbol.h"
#include "dia/build_type.h"
#include "dia/children.h"
#include "dia/data_member_place.h"
#include "plugin/glue/fatal_exception.h"
#include "dia/state/loader_state.h"
#include "dia/type_import.h"
#include "dia/type_queries.h"
#include "dia/state/udt_build_entry.h"
#include "dbwrite/udt_member_names.h"
#include "plugin/glue/formatted_text.h"
#include "zelk/host_records.h"

namespace DIA {

namespace {

class body_walk_t {
public:
  body_walk_t(const DiaSymbol& udt, const std::vector<layout_member_t>& members, type_string_t& body,
              fields_string_t& names, uint8_t& alignment, const char* prefix)
      : is_union(udt.udtKind == UdtUnion), out(is_union, members, body, names), alignment(alignment),
        prefix(prefix) {}

  void child(const com_ptr_holder_t<IDiaSymbol>& symbol) {
    const DiaSymbol record(symbol);
    name.clear();
    switch (record.symTag) {
    case SymTagFunction: case SymTagVTableShape: case SymTagThunk:
      break;
    case SymTagUDT: case SymTagEnum: case SymTagTypedef:
      ImportType(symbol, record, false);
      break;
    case SymTagVTable:
      checks(record, "VTable", false);
      member(symbol, record, true);
      break;
    case SymTagData:
      data(symbol, record);
      break;
    case SymTagBaseClass:
      checks(record, "BaseClass", true);
      base_class(symbol, record);
      break;
    default:
      throw fmt_exception("unhandled struct member type %s", record.symtag_name().c_str());
    }
    if (!foreign_import && record.locationType == LocIsStatic) ApplySymbol(symbol, record, nullptr);
  }

  // The member count.
  int32_t finish() { return out.finish(); }

private:
  // A base's type whole (its prefix reads the name), a member's what it is converted and
  // queried by.
  void checks(const DiaSymbol& record, const char* what, bool whole) {
    if (record.offset < last_offset)
      throw fmt_exception("UDT member in descending offset order (LastOffset=%li)", last_offset);
    if (!record.type) throw std::logic_error(std::string("no type for member (") + what + ")");
    if (whole)
      type_record.load_properties(record.type);
    else
      LoadConvertedType(type_record, record.type);
  }

  void data(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record) {
    switch (DataMemberPlace(record)) {
    case data_member_place_t::elsewhere:
      return;
    case data_member_place_t::this_relative:
      layout_member(record);
      checks(record, "Data/Member", false);
      member(symbol, record, false);
      return;
    case data_member_place_t::bit_field:
      layout_member(record);
      checks(record, "Data/Member", false);
      bit_field(record);
      return;
    }
  }

  // A member of a flattened structure is laid out as in a structure, one of a union at its
  // offset; the offsets start again where such a type begins and after it.
  void layout_member(const DiaSymbol& record) {
    const member_route_t route = out.next_member();
    if (route.restart) last_offset = static_cast<int32_t>(route.restart_at);
    in_union = route.union_like;
  }

  void append_member_name(const DiaSymbol& record, bool vtable) {
    name = udt_member_name(prefix, record, vtable);
    out.names().append_name(name);
    ++out.count();
  }

  void member(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, bool vtable) {
    if (!BuildType(record.type, type_record, member_type, &member_names, nullptr, false))
      throw std::logic_error("no typeinfo for struct member");
    out.body().append_type(member_type);
    append_member_name(record, vtable);
    const bool stays = in_union || type_record.symTag == SymTagUDT;
    if (vtable) {
      if (!stays) last_offset = record.offset + static_cast<int32_t>(TypeSize(symbol));
    } else {
      last_offset = stays ? record.offset : record.offset + static_cast<int32_t>(TypeSize(symbol));
    }
  }

  void bit_field(const DiaSymbol& record) {
    if (type_record.symTag != SymTagBaseType) throw std::logic_error("bitfield type not basic type");
    append_bit_field(out.body(), type_record.baseType, type_record.length, static_cast<uint32_t>(record.length));
    append_member_name(record, false);
    last_offset = record.offset;
  }

  void base_class(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record) {
    ImportType(record.type, type_record, false);
    const std::string base_prefix = udt_base_prefix(prefix, type_record);
    // A virtual base has no place of its own in this type: a body without it, or with it
    // at a made-up offset, would not be this type.
    if (record.virtualBaseClass || record.indirectVirtualBaseClass)
      throw fmt_exception("cannot place virtual base %s", base_prefix.c_str());
    uint8_t base_alignment = 0;
    const int32_t n = BuildUdtType(record.type, type_record, member_type, member_names, base_alignment,
                                   base_prefix.c_str());
    if (n < 0) throw fmt_exception("couldnot inherit from %s", base_prefix.c_str());
    out.body().append_type(member_type);
    out.names().append(member_names);
    out.count() += n;
    alignment = std::max(alignment, base_alignment);
    last_offset = record.offset;
    const uint64_t size = TypeSize(symbol);
    if (record.udtKind != UdtUnion && size != 0 && n != 0) last_offset += static_cast<int32_t>(size);
  }

  bool is_union;
  union_body_router_t out;
  bool in_union = false;
  uint8_t& alignment;
  const char* prefix;
  int32_t last_offset = 0;
  std::string name;
  DiaSymbol type_record;
  type_string_t member_type;
  fields_string_t member_names;
};

} // namespace

int32_t BuildUdtType(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, type_string_t& body,
                     fields_string_t& names, uint8_t& alignment, const char* prefix) {
  body.clear();
  names.clear();
  alignment = 0;
  if (!symbol || record.symTag != SymTagUDT) return -1;
  children_t children(symbol, SymTagNull);
  if (!children.enum_symbols) return -1;
  if (children.child_count <= 0) return 0;
  if (udt_build_guard.count(record.symIndexId)) return -1;
  const udt_build_entry_t guard(record.symIndexId);

  try {
    body_walk_t walk(record, LayoutMembers(symbol), body, names, alignment, prefix);
    com_ptr_holder_t<IDiaSymbol> child;
    while (children.next(child)) walk.child(child);
    return walk.finish();
  } catch (...) {
    body.clear();
    names.clear();
    alignment = 0;
    if (handling_fatal_exception()) throw;
    return -1;
  }
}

} // namespace DIA
