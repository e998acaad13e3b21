// The types container's orders and uniqueness, and the collector that fills it from the
// enumerated types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbghelp/passes.h"
#include "dbghelp/types_container.h"
#include "fake_type_info.h"
#include "plugin_test.h"
#include "win32/memory.h"
#include "zelk/host_api.h"

namespace {

using ImageHlp::typeinfoex_t;
using ImageHlp::types_t;
using dbghelp_test::fake_type_info;

// Builds a record by hand, with no query behind it. The name is copied, terminator included, into
// a LocalAlloc block, the same kind of block the fake query hands out for a record to own.
typeinfoex_t record(uint32_t id, uint32_t tag, const char16_t* name) {
  typeinfoex_t r;
  r.SymIndex = id;
  r.SymTag = tag;
  if (name) {
    const size_t bytes = (std::char_traits<char16_t>::length(name) + 1) * sizeof(WCHAR);
    r.SymName = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, bytes));
    std::memcpy(r.SymName, name, bytes);
    // Bit 1 of ReqsValid says the name was answered. Without it display_name returns an empty
    // string even when SymName is set.
    r.ReqsValid = 2;
  }
  return r;
}

// "name/tag/id" per record, in name order or in insertion order.
template <int N>
std::string listing(const types_t& types) {
  std::string out;
  for (const typeinfoex_t& r : types.get<N>()) {
    if (!out.empty()) out += ' ';
    // A null name prints as "-" and an empty one as nothing, so "-/12/20" and "/11/25" stay
    // distinguishable.
    out += (r.SymName ? r.display_name() : std::string("-")) + "/" + std::to_string(r.SymTag) + "/" +
           std::to_string(r.SymIndex);
  }
  return out;
}

TEST(TypesContainer, NameOrderInsertionOrderAndUniqueIndex) {
  types_t types;
  auto& seq = types.get<1>();
  seq.push_back(record(5, 12, u"Same"));
  seq.push_back(record(6, 11, u"Same"));
  seq.push_back(record(7, 17, u"A"));
  seq.push_back(record(8, 11, u"a"));  // UTF-16 units: upper case first
  seq.push_back(record(9, 12, nullptr));
  seq.push_back(record(10, 11, nullptr));
  // Null names sort first, then names by code unit, and equal names by tag: "Same" with tag 11 (id
  // 6) precedes "Same" with tag 12 (id 5), although it was added later.
  EXPECT_EQ(listing<0>(types), "-/11/10 -/12/9 A/17/7 Same/11/6 Same/12/5 a/11/8");
  EXPECT_EQ(listing<1>(types), "Same/12/5 Same/11/6 A/17/7 a/11/8 -/12/9 -/11/10");

  // A type index is held once: inserting or replacing into a taken one changes nothing.
  EXPECT_FALSE(seq.push_back(record(7, 11, u"Other")).second);
  // The key has id 0 and still finds id 6, so lookup in the name order uses name and tag, not
  // SymIndex.
  auto first = types.get<0>().find(record(0, 11, u"Same"));
  ASSERT_NE(first, types.get<0>().end());
  // Id 8 already belongs to "a", so the replacement is refused and the iterator still points at
  // the old record for the next attempt.
  EXPECT_FALSE(types.get<0>().replace(first, record(8, 11, u"Same")));
  // Replacing keeps the place in the insertion order and moves in the name order.
  EXPECT_TRUE(types.get<0>().replace(first, record(11, 11, u"Zed")));
  EXPECT_EQ(listing<1>(types), "Same/12/5 Zed/11/11 A/17/7 a/11/8 -/12/9 -/11/10");
  EXPECT_EQ(listing<0>(types), "-/11/10 -/12/9 A/17/7 Same/12/5 Zed/11/11 a/11/8");
  // The third order looks records up by SymIndex alone; these keys carry no name and tag 0. Id 6
  // has gone with its replaced record.
  EXPECT_EQ(types.get<2>().count(record(6, 0, nullptr)), 0u);
  EXPECT_EQ(types.get<2>().count(record(11, 0, nullptr)), 1u);
}

// The fake is a member, so its entry pointers are installed before SetUp runs and restored after
// TearDown.
class Collector : public dbghelp_test::PluginTest {
protected:
  // One enumerated type through the callback; its answer.
  BOOL enumerate(ULONG type_index) {
    SYMBOL_INFO info{};
    info.SizeOfStruct = sizeof info;
    info.TypeIndex = type_index;
    return ImageHlp::EnumTypesCallback(&info, sizeof info, &types);
  }
  fake_type_info fake;
  types_t types;
};

TEST_F(Collector, OneRecordPerNameAndKindTheLastAtTheFirstsPlace) {
  fake.named(5, SymTagUDT, u"Foo", 4, 1);
  fake.named(6, SymTagTypedef, u"Foo");
  fake.named(7, SymTagEnum, u"Bar", 4, 2);
  fake.named(9, SymTagUDT, u"Foo", 8, 2);
  fake.named(20, SymTagEnum, nullptr, 4, 1);
  fake.named(21, SymTagEnum, nullptr, 4, 1);
  fake.named(22, SymTagUDT, u"__unnamed", 4, 1);
  fake.named(23, SymTagUDT, u"__unnamed", 4, 1);
  fake.named(24, SymTagUDT, u"__formal", 4, 1);
  fake.named(25, SymTagUDT, u"", 4, 1);
  fake.named(26, SymTagUDT, u"", 4, 1);
  // The UDT named Foo goes from id 5 to 9 and back to 5, since 5 is enumerated again at the end.
  // The typedef Foo has another tag and keeps its own record.
  for (ULONG id : {5u, 6u, 7u, 9u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 5u}) EXPECT_TRUE(enumerate(id)) << id;
  // Null, empty and "__unnamed" records are not merged even when their tags match. Ids 22 and 23
  // show as hexadecimal 16 and 17 in the suffix.
  EXPECT_EQ(listing<1>(types),
            "Foo/11/5 Foo/17/6 Bar/12/7 -/12/20 -/12/21 __unnamed$00000016/11/22 __unnamed$00000017/11/23 "
            "__formal/11/24 /11/25 /11/26");
  // Each later Foo takes over at the first one's place, with all its fields.
  enumerate(9);
  EXPECT_EQ(listing<1>(types).substr(0, 18), "Foo/11/9 Foo/17/6 ");
  const auto& stored = *types.get<2>().find(record(9, 0, nullptr));
  EXPECT_EQ(stored.Length, 8u);
  EXPECT_EQ(stored.ChildrenCount, 2u);
  // Eleven different ids were enumerated, and 5 and 9 share one record, which leaves ten.
  EXPECT_EQ(types.size(), 10u);
}

TEST_F(Collector, ADeclarationMetAfterTheDefinitionDoesNotReplaceIt) {
  fake.named(5, SymTagUDT, u"Foo", 4, 1);
  fake.named(6, SymTagUDT, u"Foo", 0, 0);
  fake.named(7, SymTagUDT, u"Late", 0, 0);
  fake.named(8, SymTagUDT, u"Late", 12, 3);
  // Foo meets its definition first and keeps it. Late meets the declaration first (length 0, no
  // children), and the definition then takes its place.
  for (ULONG id : {5u, 6u, 7u, 8u}) enumerate(id);
  EXPECT_EQ(listing<1>(types), "Foo/11/5 Late/11/8");
}

TEST_F(Collector, TypesThatAreNotCollected) {
  fake.named(5, SymTagUDT, u"Inner", 4, 1, /*parent*/ 4);
  fake.named(6, SymTagFunctionType, u"fn");
  fake.base(7, 6, 4);
  fake.add(8, {});  // answers nothing but its index: tag 0
  // Ids 0 and 99 are not in the table, 5 has a class parent, 6 is a function type, 7 a base type
  // and 8 has tag 0. The answer is TRUE for all of them, because FALSE would end the whole
  // enumeration.
  for (ULONG id : {0u, 5u, 6u, 7u, 8u, 99u}) EXPECT_TRUE(enumerate(id)) << id;
  EXPECT_TRUE(types.empty());
  EXPECT_FALSE(ImageHlp::EnumTypesCallback(nullptr, 0, &types));

  // Without SymGetTypeInfoEx every type is skipped.
  ImageHlp::pSymGetTypeInfoEx = nullptr;
  fake.named(9, SymTagUDT, u"Fine", 4, 1);
  EXPECT_TRUE(enumerate(9));
  EXPECT_TRUE(types.empty());
}

TEST_F(Collector, CancelEndsTheEnumeration) {
  fake.named(5, SymTagUDT, u"Foo", 4, 1);
  fake.named(6, SymTagUDT, u"Bar", 4, 1);
  zelk::ui::cancel_at(2);
  EXPECT_TRUE(enumerate(5));
  // The second call is cancelled before Bar is stored, and what was collected earlier stays.
  EXPECT_FALSE(enumerate(6));
  EXPECT_EQ(listing<1>(types), "Foo/11/5");
}

TEST_F(Collector, CreatingTypesFollowsTheInsertionOrder) {
  ImageHlp::CreateTypes(types);
  EXPECT_EQ(zelk::ui::message_log(), "[PDB] Creating types...done\n");

  fake.base(3, 6, 4);
  fake.add(10, {{TI_GET_SYMTAG, SymTagData}, {TI_GET_DATAKIND, 7}, {TI_GET_TYPEID, 3}, {TI_GET_OFFSET, 0}}, u"m");
  // Zed goes in before Alpha, the reverse of name order, so the node comparison at the end can
  // tell which order CreateTypes walked.
  fake.named(1, SymTagUDT, u"Zed", 4, 1).children = {10};
  fake.named(2, SymTagUDT, u"Alpha", 4, 1).children = {10};
  enumerate(1);
  enumerate(2);
  ImageHlp::CreateTypes(types);
  const uint32_t zed = host_struct_by_name("Zed"), alpha = host_struct_by_name("Alpha");
  ASSERT_NE(zed, NO_NODE);
  ASSERT_NE(alpha, NO_NODE);
  EXPECT_LT(zed, alpha);
}

} // namespace
