// The order check of the structure-body walk: a child below LastOffset ends the walk with a
// text that a data member takes from its road and a table pointer or a base words alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbwrite/type_bytes.h"
#include "dbwrite/udt_body_walk.h"
#include "plugin/glue/formatted_text.h"

namespace {

// The kind picks the branch of the walk, while the offset and size move LastOffset and so decide
// whether the next child is in order.
struct fake_child_t {
  udt_child_t kind;
  uint32_t offset;
  uint64_t size;
};

// Children of int type; a base has one member.
template <const char* const& Text>
struct fake_road_t {
  typedef fake_child_t child_t;
  typedef uint32_t offset_t;
  // The text is a template argument, so two roads can differ in nothing but their wording, and any
  // difference in the thrown message comes from the road's own text.
  static constexpr const char* member_order_text = Text;

  udt_child_t kind(const child_t& c) const { return c.kind; }
  offset_t offset(const child_t& c) const { return c.offset; }
  uint64_t size(const child_t& c) const { return c.size; }
  uint32_t bit_count(const child_t&) const { return 3; }
  void check_bit_position(const child_t&, udt_child_t) const {}
  void load_member_type(const child_t&, const char*) {}
  bool type_is_udt() const { return false; }
  bool type_is_base_type() const { return true; }
  uint32_t type_base_type() const { return 7; }
  uint64_t type_length() const { return 4; }
  // Replaces whatever the type string held with the one byte of an int, matching the base type 7
  // and length 4 answered above.
  bool build_member_type(const child_t&, type_string_t& type, fields_string_t&) {
    type.clear();
    type.append(std::string(1, static_cast<char>(type_byte::int32)));
    return true;
  }
  std::string member_name(const char*, const child_t&, bool) const { return "m"; }
  void import_base(const child_t&) {}
  std::string base_prefix(const char*) const { return "B"; }
  bool is_virtual_base(const child_t&) const { return false; }
  bool base_is_union(const child_t&) const { return false; }
  // Builds the base's body as one int member and returns the member count, 1. The names are
  // cleared first so that they hold one entry, in step with that count.
  int32_t build_base(const child_t& c, type_string_t& body, fields_string_t& names, uint8_t&, const char*) {
    build_member_type(c, body, names);
    names.clear();
    names.append_name("B::x");
    return 1;
  }
  void import_nested(const child_t&) {}
  void after_child(const child_t&, udt_child_t) {}
};

// Both texts print the same LastOffset and differ only in sign: 0xFFFFFFF4 reads as 4294967284
// with the first and as -12 with the second.
const char* const unsigned_text = "UDT member in descending offset order (LastOffset=%lu)";
const char* const signed_text = "UDT member in descending offset order (LastOffset=%li)";

// The text the walk throws for the children, "" when it goes through.
template <typename Road>
std::string walk_fault(const std::vector<fake_child_t>& children) {
  // The road, strings and alignment are made anew for each call, so a walk that ended in a throw
  // leaves nothing behind for the next case.
  Road road;
  type_string_t body;
  fields_string_t names;
  uint8_t alignment = 0;
  udt_body_walk_t<Road> walk(road, false, {}, body, names, alignment, nullptr);
  try {
    // The order is checked as the children arrive, so a fault ends the loop and finish is reached
    // only by a list that went through.
    for (const fake_child_t& c : children) walk.child(c);
    walk.finish();
  } catch (const fmt_exception& e) {
    return e.what();
  }
  return "";
}

TEST(UdtBodyWalk, ADataMemberBelowLastOffsetThrowsItsRoadsText) {
  // The member at 0xFFFFFFF0 ends at 0xFFFFFFF4, still inside 32 bits but with the top bit set.
  // Any later child at offset 0 lies below it, and the value is one that the two formats print
  // differently.
  const uint32_t high = 0xFFFFFFF0u;  // LastOffset 0xFFFFFFF4 after a member of 4 bytes there
  struct {
    const char* what;
    std::vector<fake_child_t> children;
    std::string unsigned_road, signed_road;
  } cases[] = {
      {"member after member", {{udt_child_t::member, high, 4}, {udt_child_t::member, 0, 4}},
       "UDT member in descending offset order (LastOffset=4294967284)",
       "UDT member in descending offset order (LastOffset=-12)"},
      {"bit field after member", {{udt_child_t::member, high, 4}, {udt_child_t::bit_field, 0, 4}},
       "UDT member in descending offset order (LastOffset=4294967284)",
       "UDT member in descending offset order (LastOffset=-12)"},
      // A table pointer and a base word it alike on both roads.
      {"table pointer after member", {{udt_child_t::member, high, 4}, {udt_child_t::vtable, 0, 4}},
       "UDT member in descending offset order (LastOffset=-12)",
       "UDT member in descending offset order (LastOffset=-12)"},
      {"base after member", {{udt_child_t::member, high, 4}, {udt_child_t::base_class, 0, 4}},
       "UDT member in descending offset order (LastOffset=-12)",
       "UDT member in descending offset order (LastOffset=-12)"},
      {"members in order", {{udt_child_t::member, 0, 4}, {udt_child_t::member, 4, 4}}, "", ""},
      {"member inside a bit field's unit", {{udt_child_t::bit_field, 8, 4}, {udt_child_t::bit_field, 8, 4}}, "", ""},
  };
  for (const auto& c : cases) {
    // Running the same children on both roads shows which branch uses the road's text: the columns
    // differ for members and bit fields and agree for table pointers and bases. Two bit fields at
    // offset 8 share one unit of 4 bytes, so the second does not count as descending.
    EXPECT_EQ(walk_fault<fake_road_t<unsigned_text>>(c.children), c.unsigned_road) << c.what;
    EXPECT_EQ(walk_fault<fake_road_t<signed_text>>(c.children), c.signed_road) << c.what;
  }
}

} // namespace
