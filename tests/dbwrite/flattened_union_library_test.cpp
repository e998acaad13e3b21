// A union's type string in the local type library with a flattened structure: the run's
// members go into a structure stored under its own name, referred to by name from the union.
#include <gtest/gtest.h>

#include <string>

#include "dbwrite/composite_type_bytes.h"
#include "dbwrite/flattened_union.h"
#include "dbwrite/library_types.h"
#include "dbwrite/type_bytes.h"
#include "fixture_db.h"

namespace {

class FlattenedUnionLibrary : public dbwrite_test::DbwriteTest {};

// Members of 4 bytes at the offsets, of ids from 0x100.
std::vector<layout_member_t> members(const std::vector<uint32_t>& offsets) {
  std::vector<layout_member_t> out;
  for (size_t i = 0; i < offsets.size(); ++i) out.push_back({static_cast<uint32_t>(0x100 + i), offsets[i], 4, false});
  return out;
}

// Lays out members at the offsets, each an int named m<index>; the type's count.
int32_t route(union_body_router_t& out, const std::vector<uint32_t>& offsets) {
  for (size_t i = 0; i < offsets.size(); ++i) {
    out.next_member();
    out.body().append(std::string(1, static_cast<char>(type_byte::int32)));
    out.names().append_name("m" + std::to_string(i));
    ++out.count();
  }
  return out.finish();
}

TEST_F(FlattenedUnionLibrary, TheRunBecomesAStructureReferredToByName) {
  type_string_t body;
  fields_string_t names;
  // _LARGE_INTEGER's shape: LowPart, HighPart, u, QuadPart.
  union_body_router_t out(true, members({0, 4, 0, 0}), body, names);
  EXPECT_EQ(route(out, {0, 4, 0, 0}), 3);
  type_string_t expected;
  append_named_reference(expected, type_byte::structure, "__unnamed$00000100");
  expected.append(std::string(2, static_cast<char>(type_byte::int32)));
  EXPECT_EQ(body, expected);
  fields_string_t expected_names;
  expected_names.append_name(std::string()).append_name("m2").append_name("m3");
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(library_entry("__unnamed$00000100", library_kind::structure), 0);
}

TEST_F(FlattenedUnionLibrary, AStructuresFlattenedUnionBecomesAUnionReferredToByName) {
  type_string_t body;
  fields_string_t names;
  // _OVERLAPPED's shape: Internal, InternalHigh, then Offset and OffsetHigh or Pointer, hEvent.
  const std::vector<uint32_t> offsets = {0, 4, 8, 12, 8, 16};
  union_body_router_t out(false, members(offsets), body, names);
  EXPECT_EQ(route(out, offsets), 4);
  type_string_t expected;
  expected.append(std::string(2, static_cast<char>(type_byte::int32)));
  append_named_reference(expected, type_byte::union_type, "__unnamed$00000104");
  expected.append(std::string(1, static_cast<char>(type_byte::int32)));
  EXPECT_EQ(body, expected);
  EXPECT_EQ(library_entry("__unnamed$00000104", library_kind::structure), 0);
  EXPECT_EQ(library_entry("__unnamed$00000102", library_kind::structure), 0);
}

TEST_F(FlattenedUnionLibrary, OtherTypesGoAsTheyAre) {
  for (bool is_union : {true, false}) {
    type_string_t body;
    fields_string_t names;
    const std::vector<uint32_t> offsets = is_union ? std::vector<uint32_t>{0, 0} : std::vector<uint32_t>{0, 4};
    union_body_router_t out(is_union, members(offsets), body, names);
    EXPECT_EQ(route(out, offsets), 2);
    EXPECT_EQ(body, std::string(2, static_cast<char>(type_byte::int32)));
  }
  EXPECT_EQ(library_entry("__unnamed$00000100", library_kind::structure), -2);
}

} // namespace
