// The body of a DbgHelp structure's local-type-library form: its members' type strings in
// order, bases inlined, with the members' names.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "dbghelp/build_type.h"
#include "dbghelp/import_member_checks.h"
#include "dbghelp/import_names.h"
#include "dbghelp/import_statics.h"
#include "dbghelp/type_import.h"
#include "dbghelp/type_queries.h"
#include "dbwrite/bit_field_entry.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/flattened_union.h"
#include "dbwrite/udt_member_names.h"
#include "plugin/glue/fatal_exception.h"
#include "dia/state/loader_state.h"
#include "dia/state/udt_build_entry.h"
#include "plugin/glue/formatted_text.h"
#include "zelk/host_records.h"

namespace ImageHlp {

namespace {

class body_walk_t {
public:
  body_walk_t(const typeinfoex_t& udt, const std::vector<layout_member_t>& members, type_string_t& body,
              fields_string_t& names, uint8_t& alignment, const char* prefix)
      : udt(udt), is_union(udt.UdtKind == codeview::UdtUnion), out(is_union, members, body, names),
        alignment(alignment), prefix(prefix) {}

  void child(const typeinfoex_t& record) {
    const member_child_t kind = classify_member_child(record);
    name.clear();
    switch (kind) {
    case member_child_t::skipped: break;
    case member_child_t::member: data(record); break;
    case member_child_t::static_member: ApplyStaticMember(record, type_record); break;
    case member_child_t::nested_type: ImportType(record, udt.display_name().c_str(), false); break;
    case member_child_t::base_class: base_class(record); break;
    case member_child_t::vtable: vtable(record); break;
    case member_child_t::thunk: ApplyThunk(record, type_record); break;
    }
  }

  // The member count.
  int32_t finish() { return out.finish(); }

private:
  void build_member_type() {
    member_type.clear();
    member_names.clear();
    if (!BuildType(type_record, member_type, &member_names, nullptr, false))
      throw std::logic_error("no typeinfo for struct member");
    out.body().append_type(member_type);
  }
  void append_member_name(const typeinfoex_t& record, bool vtable) {
    name = udt_member_name(prefix, record, vtable);
    out.names().append_name(name);
    ++out.count();
  }
  uint32_t end_of(const typeinfoex_t& record) const {
    return record.Offset + static_cast<uint32_t>(TypeSize(record));
  }

  void vtable(const typeinfoex_t& record) {
    refuse_bit_field_position(record);
    if (record.Offset < last_offset)
      throw fmt_exception("UDT member in descending offset order (LastOffset=%li)", last_offset);
    fetch_member_type(record, type_record, "VTable");
    build_member_type();
    append_member_name(record, true);
    if (!is_union && type_record.SymTag != SymTagUDT) last_offset = end_of(record);
  }

  // A member of the layout (not a static one).
  void data(const typeinfoex_t& record) {
    // A member of a flattened structure is laid out as in a structure, one of a union at its
    // offset; the offsets start again where such a type begins and after it.
    const member_route_t route = out.next_member();
    if (route.restart) last_offset = route.restart_at;
    refuse_bit_field_position(record);
    if (record.Offset < last_offset)
      throw fmt_exception("UDT member in descending offset order (LastOffset=%lu)", last_offset);
    fetch_member_type(record, type_record, "Data/Member");
    const bool bit_field = record.is_bitfield();
    if (bit_field) {
      if (type_record.SymTag != SymTagBaseType) throw std::logic_error("bitfield type not basic type");
      append_bit_field(out.body(), type_record.BaseType, type_record.Length, static_cast<uint32_t>(record.Length));
    } else {
      build_member_type();
    }
    append_member_name(record, false);
    last_offset = route.union_like || type_record.SymTag == SymTagUDT || bit_field ? record.Offset : end_of(record);
  }

  void base_class(const typeinfoex_t& record) {
    if (record.Offset < last_offset)
      throw fmt_exception("UDT member in descending offset order (LastOffset=%li)", last_offset);
    fetch_member_type(record, type_record, "BaseClass");
    ImportType(type_record, nullptr, false);
    const std::string base_prefix = udt_base_prefix(prefix, type_record);
    // A virtual base has no place of its own in this type: a body without it, or with it
    // at a made-up offset, would not be this type.
    if (record.VirtualBaseClass) throw fmt_exception("cannot place virtual base %s", base_prefix.c_str());
    uint8_t base_alignment = 0;
    const int32_t n = BuildUdtType(type_record, member_type, member_names, base_alignment, base_prefix.c_str());
    if (n < 0) throw fmt_exception("couldnot inherit from %s", base_prefix.c_str());
    out.body().append_type(member_type);
    out.names().append(member_names);
    out.count() += n;
    alignment = std::max(alignment, base_alignment);
    last_offset = record.Offset;
    if (record.UdtKind != codeview::UdtUnion) {
      const uint64_t size = TypeSize(record);
      if (size != 0 && n > 0) last_offset += static_cast<uint32_t>(size);
    }
  }

  const typeinfoex_t& udt;
  bool is_union;
  union_body_router_t out;
  uint8_t& alignment;
  const char* prefix;
  uint32_t last_offset = 0;
  std::string name;
  typeinfoex_t type_record;
  type_string_t member_type;
  fields_string_t member_names;
};

} // namespace

int32_t BuildUdtType(const typeinfoex_t& udt, type_string_t& type, fields_string_t& fields, uint8_t& align,
                     const char* prefix) {
  type.clear();
  fields.clear();
  align = 0;
  if (udt.SymIndex == 0 || udt.SymTag != SymTagUDT) return -1;
  if (udt.ChildrenCount == 0) return 0;
  if (udt_build_guard.count(udt.SymIndex)) return -1;
  const DIA::udt_build_entry_t guard(udt.SymIndex);

  children_t children(udt);
  if (!children) return -1;
  try {
    body_walk_t walk(udt, layout_members(children), type, fields, align, prefix);
    for (uint32_t i = 0; i < children.count(); ++i) walk.child(children[i]);
    return walk.finish();
  } catch (...) {
    type.clear();
    fields.clear();
    align = 0;
    if (handling_fatal_exception()) throw;
    return -1;
  }
}

} // namespace ImageHlp
