// The body of a structure's local-type-library form: its members' type strings in order,
// bases inlined, with the members' names.
#include "dia/udt_type_body.h"

#include "dbwrite/udt_body_walk.h"
#include "dia/build_type.h"
#include "dia/children.h"
#include "dia/data_member_place.h"
#include "dia/state/udt_build_entry.h"
#include "dia/type_queries.h"
#include "dia/udt_child_road.h"
#include "plugin/glue/fatal_exception.h"
#include "zelk/host_records.h"

namespace DIA {

namespace {

// The body walk writes bit fields at any position.
class body_road_t : public udt_child_road_t {
public:
  static constexpr const char* member_order_text = "UDT member in descending offset order (LastOffset=%li)";
  uint64_t size(const child_t& child) const { return TypeSize(child.symbol); }
  // The length of a bit field's record counts bits, so int a : 3 gives 3 here, while size above
  // skips that length and gives the 4 bytes of int.
  uint32_t bit_count(const child_t& child) const { return static_cast<uint32_t>(child.record.length); }
  void check_bit_position(const child_t&, udt_child_t) const {}

  bool type_is_udt() const { return type_record.symTag == SymTagUDT; }
  bool type_is_base_type() const { return type_record.symTag == SymTagBaseType; }
  uint32_t type_base_type() const { return type_record.baseType; }
  uint64_t type_length() const { return type_record.length; }
  bool build_member_type(const child_t& child, type_string_t& type, fields_string_t& names) {
    return BuildType(child.record.type, type_record, type, &names, nullptr, false);
  }

  bool base_is_union(const child_t& child) const { return child.record.udtKind == UdtUnion; }
  int32_t build_base(const child_t& child, type_string_t& body, fields_string_t& names, uint8_t& alignment,
                     const char* prefix) {
    // BuildUdtType empties body, names and alignment before anything else, so the strings passed
    // here must not be the ones already holding the outer structure's members.
    return BuildUdtType(child.record.type, type_record, body, names, alignment, prefix);
  }
};

} // namespace

int32_t BuildUdtType(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, type_string_t& body,
                     fields_string_t& names, uint8_t& alignment, const char* prefix) {
  // Cleared ahead of the checks, so that each early return below leaves empty outputs whatever the
  // caller passed in.
  body.clear();
  names.clear();
  alignment = 0;
  if (!symbol || record.symTag != SymTagUDT) return -1;
  children_t children(symbol, SymTagNull);
  if (!children.enum_symbols) return -1;
  // An empty UDT is a valid body of 0 members, distinct from the -1 of a failure.
  if (children.child_count <= 0) return 0;
  // A UDT already being built further up, here or in AddUdtMembers, cannot be written out again
  // inside itself, so it fails instead of recursing without end.
  if (udt_build_guard.count(record.symIndexId)) return -1;
  const udt_build_entry_t guard(record.symIndexId);

  try {
    body_road_t road;
    udt_body_walk_t<body_road_t> walk(road, record.udtKind == UdtUnion, LayoutMembers(symbol), body, names,
                                      alignment, prefix);
    com_ptr_holder_t<IDiaSymbol> child;
    while (children.next(child)) {
      // No child has a try of its own, unlike in AddUdtMembers: a body lacking one member would
      // describe a different layout, so an exception from one child gives up the whole body.
      const DiaSymbol child_record(child);
      walk.child(udt_child_symbol_t{child, child_record});
    }
    return walk.finish();
  } catch (...) {
    // The outputs are emptied before the fatal test, so a partly written body reaches no caller,
    // even when the exception is thrown on.
    body.clear();
    names.clear();
    alignment = 0;
    if (handling_fatal_exception()) throw;
    return -1;
  }
}

} // namespace DIA
