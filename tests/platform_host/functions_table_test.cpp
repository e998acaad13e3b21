// The function found at an address against a search of every function: the same answer
// whatever the order of the look-ups and the changes made between them (the table tries the
// place of its last look-up first).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "database/database.h"
#include "zelk/host_functions.h"
#include "zelk/host_segments.h"
#include "zelk/host_session.h"
#include "code_bytes.h"

namespace {

using zelk::db;

using zelk_test::kText;
constexpr address_t kStep = 0x40, kCount = 64;

host_function_record_t* search(address_t ea) {
  for (uint32_t i = 0; i < host_area_count(host_functions); ++i) {
    auto* f = static_cast<host_function_record_t*>(host_area_by_index(host_functions, i));
    if (f->start <= ea && ea < f->end) return f;
  }
  return nullptr;
}

TEST(FunctionTable, FunctionAtAnswersAsASearchOfEveryFunction) {
  zelk::new_database();
  db().add_segment(kText, kText + kStep * kCount, ".text", "CODE", HOST_SEG_CODE);
  ASSERT_EQ(db().space().put_bytes(kText, std::vector<uint8_t>(kStep * kCount, 0xC3)), kStep * kCount);
  uint32_t seed = 777;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  auto check = [&](address_t ea) { ASSERT_EQ(host_function_at(ea), search(ea)) << std::hex << ea; };
  auto sweep = [&] {
    for (address_t ea = kText - 0x10; ea < kText + kStep * kCount + 0x10; ++ea) check(ea);
    for (address_t ea = kText + kStep * kCount + 0x10; ea-- > kText - 0x10;) check(ea);
    for (int i = 0; i < 2000; ++i) check(kText - 0x10 + (next() >> 8) % (kStep * kCount + 0x20));
    check(0);
    check(0xFFFFFFFFu);
  };

  // Made one after another, each looked up in its gap before and inside after (as the
  // plug-in makes them), every other one left out; then the gaps filled from the top down.
  for (address_t i = 0; i < kCount; i += 2) {
    const address_t start = kText + i * kStep;
    check(start + 4);
    ASSERT_NE(host_add_function(start, start + 0x20), 0);
    check(start + 4);
    check(start + 0x24);
  }
  sweep();
  for (address_t i = kCount - 1; i < kCount; i -= 2) {
    const address_t start = kText + i * kStep;
    check(start);
    ASSERT_NE(host_add_function(start, start + 0x30), 0);
    check(start);
  }
  sweep();
  // Some go; a caller moves an end in the record it was handed.
  for (address_t i = 0; i < kCount; i += 3) {
    check(kText + i * kStep + 1);
    ASSERT_TRUE(host_delete_function_at(kText + i * kStep + 1));
    check(kText + i * kStep + 1);
  }
  host_function_at(kText + 2 * kStep)->end = kText + 2 * kStep + 2;
  sweep();
  zelk::new_database();
  sweep();
}

// The records handed out are known by their pointer through adds and removals in any order
// (a removal moves others within the table behind the look-up of a record), and no other
// pointer is.
TEST(FunctionTable, RecordsHandedOutAreKnownAndNoOtherPointer) {
  zelk::new_database();
  constexpr address_t kMany = 3000;
  db().add_segment(kText, kText + kStep * kMany, ".text", "CODE", HOST_SEG_CODE);
  ASSERT_EQ(db().space().put_bytes(kText, std::vector<uint8_t>(kStep * kMany, 0xC3)), kStep * kMany);
  uint32_t seed = 4242;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  auto check = [&] {
    for (uint32_t i = 0; i < host_area_count(host_functions); ++i) {
      auto* f = static_cast<host_function_record_t*>(host_area_by_index(host_functions, i));
      ASSERT_TRUE(host_update_area(host_functions, f)) << std::hex << f->start;
      ASSERT_FALSE(host_update_area(host_functions, reinterpret_cast<char*>(f) + 1));
    }
    host_function_record_t own{};
    ASSERT_FALSE(host_update_area(host_functions, &own));
    ASSERT_FALSE(host_update_area(host_functions, nullptr));
  };
  std::vector<bool> present(kMany, false);
  for (int round = 0; round < 4; ++round) {
    for (address_t i = 0; i < kMany; ++i) {
      if ((next() >> 8) % 3 == 0) continue;
      const address_t start = kText + i * kStep;
      if (present[i]) {
        ASSERT_TRUE(host_delete_function_at(start));
      } else {
        ASSERT_NE(host_add_function(start, start + 0x10), 0);
      }
      present[i] = !present[i];
    }
    check();
  }
  zelk::new_database();
  ASSERT_EQ(host_area_count(host_functions), 0u);
  check();
}

}  // namespace
