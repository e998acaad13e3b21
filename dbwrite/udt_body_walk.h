// The walk over a structure's children that writes its local-type-library body: the members'
// type strings in order, bases inlined, with the members' names. Both readers run it; each
// gives an adapter that reads its children and their types:
//
//   child_t, offset_t (the type of the engine's member offsets)
//   udt_child_t kind(child)                          throws for a child with no place in a structure
//   offset_t offset(child); uint64_t size(child); uint32_t bit_count(child)
//   void check_bit_position(child, kind)             throws where the road cannot write the position
//   static const char* member_order_text             the text a data member below LastOffset throws,
//                                                    with LastOffset (the roads word it apart)
//   void load_member_type(child, what)               throws "no type for member (what)"
//   bool type_is_udt(), type_is_base_type(); uint32_t type_base_type(); uint64_t type_length()
//   bool build_member_type(child, type, names)       the loaded type's string
//   std::string member_name(prefix, child, vtable)
//   void import_base(child)                          loads the base's type and imports it
//   std::string base_prefix(prefix)                  of the base just imported
//   bool is_virtual_base(child); bool base_is_union(child)
//   int32_t build_base(child, body, names, alignment, prefix)
//   void import_nested(child)
//   void after_child(child, kind)                    what the road does with any child at the end
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbwrite/bit_field_entry.h"
#include "dbwrite/flattened_union.h"
#include "dbwrite/type_string.h"
#include "dbwrite/udt_child_kind.h"
#include "plugin/glue/formatted_text.h"

template <typename Adapter>
class udt_body_walk_t {
public:
  typedef typename Adapter::child_t child_t;
  typedef typename Adapter::offset_t offset_t;

  udt_body_walk_t(Adapter& road, bool is_union, const std::vector<layout_member_t>& members, type_string_t& body,
                  fields_string_t& names, uint8_t& alignment, const char* prefix)
      : road(road), is_union(is_union), out(is_union, members, body, names), alignment(alignment), prefix(prefix) {}

  void child(const child_t& child) {
    const udt_child_t kind = road.kind(child);
    switch (kind) {
    case udt_child_t::nested_type: road.import_nested(child); break;
    case udt_child_t::vtable: vtable(child); break;
    case udt_child_t::member: case udt_child_t::bit_field: data(child, kind == udt_child_t::bit_field); break;
    case udt_child_t::base_class: base_class(child); break;
    case udt_child_t::skipped: case udt_child_t::static_member: case udt_child_t::thunk: break;
    }
    road.after_child(child, kind);
  }

  // The member count.
  int32_t finish() { return out.finish(); }

private:
  void check_order(const child_t& child, const char* text = "UDT member in descending offset order (LastOffset=%li)") {
    if (road.offset(child) < last_offset) throw fmt_exception(text, last_offset);
  }
  offset_t end_of(const child_t& child) { return road.offset(child) + static_cast<offset_t>(road.size(child)); }

  void append_member(const child_t& child, bool vtable) {
    out.names().append_name(road.member_name(prefix, child, vtable));
    ++out.count();
  }
  void append_member_type(const child_t& child) {
    if (!road.build_member_type(child, member_type, member_names))
      throw std::logic_error("no typeinfo for struct member");
    out.body().append_type(member_type);
  }

  void vtable(const child_t& child) {
    road.check_bit_position(child, udt_child_t::vtable);
    check_order(child);
    road.load_member_type(child, "VTable");
    append_member_type(child);
    append_member(child, true);
    if (!is_union && !in_union && !road.type_is_udt()) last_offset = end_of(child);
  }

  void data(const child_t& child, bool bit_field) {
    // A member of a flattened structure is laid out as in a structure, one of a union at its
    // offset; the offsets start again where such a type begins and after it.
    const member_route_t route = out.next_member();
    if (route.restart) last_offset = static_cast<offset_t>(route.restart_at);
    in_union = route.union_like;
    road.check_bit_position(child, bit_field ? udt_child_t::bit_field : udt_child_t::member);
    check_order(child, Adapter::member_order_text);
    road.load_member_type(child, "Data/Member");
    if (bit_field) {
      if (!road.type_is_base_type()) throw std::logic_error("bitfield type not basic type");
      append_bit_field(out.body(), road.type_base_type(), road.type_length(), road.bit_count(child));
    } else {
      append_member_type(child);
    }
    append_member(child, false);
    last_offset = in_union || bit_field || road.type_is_udt() ? road.offset(child) : end_of(child);
  }

  void base_class(const child_t& child) {
    check_order(child);
    road.import_base(child);
    const std::string base_prefix = road.base_prefix(prefix);
    // A virtual base has no place of its own in this type: a body without it, or with it
    // at a made-up offset, would not be this type.
    if (road.is_virtual_base(child)) throw fmt_exception("cannot place virtual base %s", base_prefix.c_str());
    uint8_t base_alignment = 0;
    const int32_t n = road.build_base(child, member_type, member_names, base_alignment, base_prefix.c_str());
    if (n < 0) throw fmt_exception("couldnot inherit from %s", base_prefix.c_str());
    out.body().append_type(member_type);
    out.names().append(member_names);
    out.count() += n;
    alignment = std::max(alignment, base_alignment);
    last_offset = road.offset(child);
    const uint64_t size = road.size(child);
    if (!road.base_is_union(child) && size != 0 && n > 0) last_offset += static_cast<offset_t>(size);
  }

  Adapter& road;
  bool is_union;
  union_body_router_t out;
  bool in_union = false;
  uint8_t& alignment;
  const char* prefix;
  offset_t last_offset = 0;
  type_string_t member_type;
  fields_string_t member_names;
};
