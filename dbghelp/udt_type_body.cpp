// The body of a DbgHelp structure's local-type-library form: its members' type strings in
// order, bases inlined, with the members' names.
#include "dbghelp/build_type.h"
#include "dbghelp/import_member_checks.h"
#include "dbghelp/type_queries.h"
#include "dbghelp/udt_child_road.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/udt_body_walk.h"
#include "plugin/glue/fatal_exception.h"
#include "dia/state/loader_state.h"
#include "dia/state/udt_build_entry.h"
#include "zelk/host_records.h"

namespace ImageHlp {

namespace {

// Supplies the body walk with sizes, type facts and type strings, and recurses for bases. For a
// base, build_base calls BuildUdtType, which starts a new walk with its own road.
class body_road_t : public udt_child_road_t {
public:
  using udt_child_road_t::udt_child_road_t;

  static constexpr const char* member_order_text = "UDT member in descending offset order (LastOffset=%lu)";
  uint64_t size(const child_t& child) const { return TypeSize(child); }
  // For a bit field Length counts bits, so 3 means three bits, not bytes.
  uint32_t bit_count(const child_t& child) const { return static_cast<uint32_t>(child.Length); }

  bool type_is_udt() const { return type_record.SymTag == SymTagUDT; }
  bool type_is_base_type() const { return type_record.SymTag == SymTagBaseType; }
  uint32_t type_base_type() const { return type_record.BaseType; }
  uint64_t type_length() const { return type_record.Length; }
  bool build_member_type(const child_t&, type_string_t& type, fields_string_t& names) {
    type.clear();
    names.clear();
    return BuildType(type_record, type, &names, nullptr, false);
  }

  // Read from the child itself, so it does not depend on type_record being loaded.
  bool base_is_union(const child_t& child) const { return child.UdtKind == codeview::UdtUnion; }
  int32_t build_base(const child_t&, type_string_t& body, fields_string_t& names, uint8_t& alignment,
                     const char* prefix) {
    // The nested walk keeps a reference to type_record, which must not be refilled until it
    // returns. The call also empties body, names and alignment first, so they cannot be buffers
    // that already hold members.
    return BuildUdtType(type_record, body, names, alignment, prefix);
  }
};

} // namespace

int32_t BuildUdtType(const typeinfoex_t& udt, type_string_t& type, fields_string_t& fields, uint8_t& align,
                     const char* prefix) {
  // Cleared before the checks, so every early return leaves empty outputs.
  type.clear();
  fields.clear();
  align = 0;
  if (udt.SymIndex == 0 || udt.SymTag != SymTagUDT) return -1;
  // No children is a valid empty body, result 0, unlike the -1 of a failure.
  if (udt.ChildrenCount == 0) return 0;
  // A structure already being built higher up the call chain is refused, which stops endless
  // recursion on cyclic records.
  if (udt_build_guard.count(udt.SymIndex)) return -1;
  const DIA::udt_build_entry_t guard(udt.SymIndex);

  children_t children(udt);
  // The record promised children but none were fetched, so this fails rather than passing for an
  // empty structure.
  if (!children) return -1;
  try {
    body_road_t road(udt);
    udt_body_walk_t<body_road_t> walk(road, udt.UdtKind == codeview::UdtUnion, layout_members(children), type, fields,
                                      align, prefix);
    for (uint32_t i = 0; i < children.count(); ++i) walk.child(children[i]);
    return walk.finish();
  } catch (...) {
    // A half-built body is dropped before either exit, rethrow or -1, because one failed child
    // spoils the whole string.
    type.clear();
    fields.clear();
    align = 0;
    if (handling_fatal_exception()) throw;
    return -1;
  }
}

} // namespace ImageHlp
