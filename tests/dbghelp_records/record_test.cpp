// The type-information record: the batched query writing each answer into its field, the
// ownership of name and value, display names and the children list.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dbghelp/typeinfo_record.h"
#include "fake_type_info.h"
#include "win32/memory.h"

namespace {

using ImageHlp::children_t;
using ImageHlp::typeinfoex_t;
using dbghelp_test::fake_type_info;

// Gives a hand-built record a name it can own, in the same kind of block the fake query uses.
WCHAR* local_name(const char16_t* text) {
  const size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(WCHAR);
  auto* name = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, bytes));
  std::memcpy(name, text, bytes);
  return name;
}

// Nearly all values differ, so an answer written to the wrong field shows up as a mismatch. The
// length needs more than 32 bits, which would expose a truncated copy.
TEST(TypeRecord, EveryRequestLandsInItsField) {
  fake_type_info fake;
  struct field_case {
    uint32_t kind;
    uint64_t value;
    std::function<uint64_t(const typeinfoex_t&)> field;
  };
  const field_case cases[] = {
      {TI_GET_SYMTAG, 11, [](auto& r) { return r.SymTag; }},
      {TI_GET_LENGTH, 0x1122334455ull, [](auto& r) { return r.Length; }},
      {TI_GET_TYPE, 103, [](auto& r) { return r.Type; }},
      {TI_GET_TYPEID, 104, [](auto& r) { return r.TypeId; }},
      {TI_GET_BASETYPE, 105, [](auto& r) { return r.BaseType; }},
      {TI_GET_ARRAYINDEXTYPEID, 106, [](auto& r) { return r.ArrayIndexTypeId; }},
      {TI_GET_DATAKIND, 107, [](auto& r) { return r.DataKind; }},
      {TI_GET_ADDRESSOFFSET, 108, [](auto& r) { return r.AddressOffset; }},
      {TI_GET_OFFSET, 109, [](auto& r) { return r.Offset; }},
      {TI_GET_COUNT, 111, [](auto& r) { return r.Count; }},
      {TI_GET_CHILDRENCOUNT, 112, [](auto& r) { return r.ChildrenCount; }},
      {TI_GET_BITPOSITION, 113, [](auto& r) { return r.BitPosition; }},
      {TI_GET_VIRTUALBASECLASS, 1, [](auto& r) { return r.VirtualBaseClass; }},
      {TI_GET_VIRTUALTABLESHAPEID, 115, [](auto& r) { return r.VirtualTableShapeId; }},
      {TI_GET_VIRTUALBASEPOINTEROFFSET, 116, [](auto& r) { return r.VirtualBasePointerOffset; }},
      {TI_GET_CLASSPARENTID, 117, [](auto& r) { return r.ClassParentId; }},
      {TI_GET_NESTED, 1, [](auto& r) { return r.Nested; }},
      {TI_GET_LEXICALPARENT, 120, [](auto& r) { return r.LexicalParent; }},
      {TI_GET_ADDRESS, 0x401234ull, [](auto& r) { return r.Address; }},
      {TI_GET_THISADJUST, 122, [](auto& r) { return r.ThisAdjust; }},
      {TI_GET_UDTKIND, 2, [](auto& r) { return r.UdtKind; }},
      {TI_IS_EQUIV_TO, 124, [](auto& r) { return r.IsEquivTo; }},
      {TI_GET_CALLING_CONVENTION, 7, [](auto& r) { return r.CallingConvention; }},
      {TI_IS_CLOSE_EQUIV_TO, 126, [](auto& r) { return r.IsCloseEquivTo; }},
      {TI_GET_VIRTUALBASEOFFSET, 129, [](auto& r) { return r.VirtualBaseOffset; }},
      {TI_GET_VIRTUALBASEDISPINDEX, 130, [](auto& r) { return r.VirtualBaseDispIndex; }},
  };
  dbghelp_test::fake_type& type = fake.add(77, {}, u"Everything");
  // The fake answers exactly the kinds listed in the table, so adding a row tests another field
  // without further setup.
  for (const field_case& c : cases) type.answers[c.kind] = c.value;
  type.with_value(-5);

  typeinfoex_t record;
  IMAGEHLP_GET_TYPE_INFO_PARAMS block;
  ASSERT_TRUE(get_type_info_one(77, record, &block));
  for (const field_case& c : cases) EXPECT_EQ(c.field(record), c.value) << "request " << c.kind;
  EXPECT_EQ(record.SymIndex, 77u);
  EXPECT_EQ(std::u16string(record.SymName), u"Everything");
  EXPECT_EQ(record.Value.vt, VT_I4);
  EXPECT_EQ(record.Value.lVal, -5);
  // The table has 26 requests; index, name, value and the mask itself make thirty, so bits 0 to 29
  // are set.
  EXPECT_EQ(record.ReqsValid, (1ull << 30) - 1);  // all thirty, the mask's own bit included

  // The block as DbgHelp left it.
  EXPECT_EQ(block.SizeOfStruct, sizeof block);
  EXPECT_EQ(block.NumIds, 1u);
  EXPECT_EQ(block.NumReqs, 30u);
  EXPECT_EQ(block.TagFilter, 0x7FFFFFFFu);
  // Stride and buffer size are both one record, because the answers are written straight into the
  // fields of the caller's record.
  EXPECT_EQ(block.ReqStride, sizeof(typeinfoex_t));
  EXPECT_EQ(block.BufferSize, sizeof(typeinfoex_t));
  EXPECT_EQ(block.EntriesFilled, 1u);
  EXPECT_EQ(block.ReqsValid, nullptr);
}

TEST(TypeRecord, UnansweredRequestsStayZeroWithTheirBitClear) {
  fake_type_info fake;
  fake.add(3, {{TI_GET_SYMTAG, SymTagPointerType}});
  typeinfoex_t record;
  // Succeeds because the id is known, even though most requests go unanswered.
  ASSERT_TRUE(get_type_info_one(3, record));
  EXPECT_EQ(record.SymTag, SymTagPointerType);
  EXPECT_EQ(record.SymName, nullptr);
  EXPECT_EQ(record.ReqsValid & 1, 1u);
  // Bit 1 stands for the name, which this type lacks; has_name is false for the same reason.
  EXPECT_EQ(record.ReqsValid & 2, 0u);
  EXPECT_FALSE(record.has_name());
  EXPECT_FALSE(record.is_bitfield());
  EXPECT_EQ(record.TypeId, 0u);
  // An index DbgHelp does not know fills nothing.
  EXPECT_FALSE(get_type_info_one(4, record));
  // The record held id 3 from the fetch above. A failed fetch must empty it, or the caller would
  // read the previous type's data.
  EXPECT_EQ(record.SymIndex, 0u);
}

TEST(TypeRecord, DisplayNames) {
  const struct {
    const char16_t* name;
    bool name_answered;
    const char* expected;
  } cases[] = {
      {u"__unnamed", true, "__unnamed$0000002a"},
      {u"__formal", true, "__formal"},  // only "__unnamed" gets the index
      {u"Outer::Inner", true, "Outer::Inner"},
      {u"x\u4E2D", true, "x?"},
      {u"Hidden", false, ""},  // the name pointer without its bit is no name
      {nullptr, true, ""},
      {u"", true, ""},
  };
  for (const auto& c : cases) {
    typeinfoex_t record;
    record.SymIndex = 42;
    if (c.name) record.SymName = local_name(c.name);
    // The bit is also set for the null name, which shows that the bit alone does not make a name
    // either.
    if (c.name_answered) record.ReqsValid = 1ull << 1;
    EXPECT_EQ(record.display_name(), c.expected);
    char buffer[64];
    // Filling the buffer first proves that the call writes the terminator itself, also for an
    // empty name.
    std::memset(buffer, 'X', sizeof buffer);
    const int length = record.copy_display_name(buffer, sizeof buffer);
    // The result counts characters without the terminator. Index 42 is 2a in hexadecimal, padded
    // to eight digits, so the unnamed case returns 18.
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected)));
    EXPECT_STREQ(buffer, c.expected);
  }
  typeinfoex_t record;
  record.SymName = local_name(u"__unnamed");
  record.SymIndex = 42;
  record.ReqsValid = 2;
  // A null buffer or a size of zero gives -1, which cannot be confused with the 0 of an empty
  // name.
  EXPECT_EQ(record.copy_display_name(nullptr, 10), -1);
  char small[8];
  EXPECT_EQ(record.copy_display_name(small, 0), -1);
  // A short buffer truncates: eight bytes hold seven characters and the terminator, and the result
  // is the 7 written, not the full 18.
  EXPECT_EQ(record.copy_display_name(small, sizeof small), 7);
  EXPECT_STREQ(small, "__unnam");
  record.SymTag = SymTagUDT;
  record.DataKind = 7;
  EXPECT_EQ(record.symtag_name(), "UDT");
  EXPECT_EQ(record.data_kind_name(), "Member");
}

TEST(TypeRecord, RefetchingReleasesWhatTheRowsHeld) {
  fake_type_info fake;
  fake.named(1, SymTagUDT, u"First");
  fake.named(2, SymTagEnum, u"Second").with_value(3);
  const ULONG ids[] = {1, 2};
  typeinfoex_t rows[2];
  ASSERT_EQ(ImageHlp::FetchTypeInfo(ids, 2, rows), 2u);
  const ULONG swapped[] = {2, 1};
  // The rows still own names and a value from the first fetch, which have to be released before
  // the query overwrites the pointers. Rows follow the order of the ids, so row 0 now holds id 2.
  ASSERT_EQ(ImageHlp::FetchTypeInfo(swapped, 2, rows), 2u);  // the sanitizer build sees any leak
  EXPECT_EQ(rows[0].display_name(), "Second");
  EXPECT_EQ(rows[0].Value.vt, VT_I4);
  EXPECT_EQ(rows[1].display_name(), "First");
  // This row held the value 3 before. The query writes nothing for a value it lacks, so VT_EMPTY
  // can only come from clearing the row beforehand.
  EXPECT_EQ(rows[1].Value.vt, VT_EMPTY);

  // Without ids, or without SymGetTypeInfoEx, the rows are emptied all the same.
  EXPECT_EQ(ImageHlp::FetchTypeInfo(nullptr, 2, rows), 0u);
  EXPECT_EQ(rows[0].SymName, nullptr);
  ASSERT_EQ(ImageHlp::FetchTypeInfo(ids, 2, rows), 2u);
  ImageHlp::pSymGetTypeInfoEx = nullptr;
  IMAGEHLP_GET_TYPE_INFO_PARAMS block;
  // The pattern shows that the block is zeroed even when no query takes place; otherwise the
  // caller would read 0xCC bytes as counts.
  std::memset(&block, 0xCC, sizeof block);
  EXPECT_EQ(ImageHlp::FetchTypeInfo(ids, 2, rows, &block), 0u);
  EXPECT_EQ(rows[0].SymName, nullptr);
  EXPECT_EQ(rows[1].SymIndex, 0u);
  EXPECT_EQ(block.EntriesFilled, 0u);
  EXPECT_EQ(block.SizeOfStruct, 0u);
  EXPECT_EQ(ImageHlp::FetchTypeInfo(ids, 0, rows), 0u);
}

TEST(TypeRecord, AFailureInsideTheQueryKeepsTheRowsFilledBeforeIt) {
  fake_type_info fake;
  fake.named(1, SymTagUDT, u"A");
  fake.named(2, SymTagUDT, u"B");
  fake.named(3, SymTagUDT, u"C");
  // The query throws when it is about to fill the second row.
  fake.throw_after = 1;
  const ULONG ids[] = {1, 2, 3};
  typeinfoex_t rows[3];
  IMAGEHLP_GET_TYPE_INFO_PARAMS block;
  // The exception does not leave FetchTypeInfo. The result is the number of rows completed before
  // it, here the one for id 1.
  EXPECT_EQ(ImageHlp::FetchTypeInfo(ids, 3, rows, &block), 1u);
  EXPECT_EQ(block.EntriesFilled, 1u);
  EXPECT_EQ(rows[0].display_name(), "A");
  // Rows after the failure are empty, not left with old or partial contents.
  EXPECT_EQ(rows[1].SymIndex, 0u);
}

TEST(TypeRecord, CopiesOwnTheirNameAndValue) {
  fake_type_info fake;
  fake.named(9, SymTagUDT, u"Shared").with_value(12);
  typeinfoex_t original;
  ASSERT_TRUE(get_type_info_one(9, original));
  // The integer value is swapped for a BSTR, which owns memory, so that sharing a pointer between
  // copies would be visible.
  VariantClear(&original.Value);
  original.Value.vt = VT_BSTR;
  original.Value.bstrVal = SysAllocString(u"text");

  typeinfoex_t copy(original);
  // The text is equal but the pointers differ. With a shared pointer both records would free the
  // same block.
  EXPECT_NE(copy.SymName, original.SymName);
  EXPECT_EQ(copy.display_name(), "Shared");
  EXPECT_EQ(copy.SymIndex, 9u);
  ASSERT_EQ(copy.Value.vt, VT_BSTR);
  EXPECT_NE(copy.Value.bstrVal, original.Value.bstrVal);
  EXPECT_EQ(std::u16string(copy.Value.bstrVal), u"text");

  typeinfoex_t assigned;
  assigned.SymName = local_name(u"Old");
  // The target starts with a name of its own, which the assignment has to release.
  assigned.ReqsValid = 2;
  assigned = original;
  // Assigning a record to itself must not free the name before copying it; the checks below read
  // it afterwards.
  assigned = static_cast<const typeinfoex_t&>(assigned);
  EXPECT_EQ(assigned.display_name(), "Shared");
  // Clearing the source leaves the assigned record intact, since it owns its own copies.
  original.clear();
  EXPECT_EQ(original.SymName, nullptr);
  EXPECT_EQ(original.Value.vt, VT_EMPTY);
  EXPECT_EQ(assigned.display_name(), "Shared");

  // The record of a symbol is the record of its type index.
  SYMBOL_INFO symbol{};
  symbol.TypeIndex = 9;
  // The constructor queries by TypeIndex, so the name comes from the table and not from the
  // symbol. Index 0 is not in the table and gives an empty record.
  EXPECT_EQ(typeinfoex_t(symbol).display_name(), "Shared");
  symbol.TypeIndex = 0;
  EXPECT_EQ(typeinfoex_t(symbol).SymIndex, 0u);
}

// The length a single fetch of the id reports.
uint64_t fetched_length(ULONG id) {
  // A failed fetch returns all bits set, a value no type in these tests has as its length.
  typeinfoex_t record;
  return get_type_info_one(id, record) ? record.Length : ~uint64_t{0};
}

// The table is changed between fetches throughout: an old length means the memo answered, a new
// one means the query ran.
TEST(TypeRecordMemo, KeepsTypesWhileItLivesAndNothingElse) {
  using ImageHlp::type_record_memo_t;
  fake_type_info fake;
  fake.named(1, SymTagUDT, u"Kept", 8);
  fake.named(2, SymTagData, u"symbol", 4);
  EXPECT_EQ(fetched_length(1), 8u);
  fake[1].set(TI_GET_LENGTH, 16);
  EXPECT_EQ(fetched_length(1), 16u) << "no memo lives: every fetch asks";
  {
    type_record_memo_t memo;
    // These two fetches are the first under the memo. Id 1 is a UDT and is kept with length 16; id
    // 2 is data and is not kept.
    EXPECT_EQ(fetched_length(1), 16u);
    EXPECT_EQ(fetched_length(2), 4u);
    fake[1].set(TI_GET_LENGTH, 32);
    fake[2].set(TI_GET_LENGTH, 40);
    EXPECT_EQ(fetched_length(1), 16u) << "a type is kept";
    EXPECT_EQ(fetched_length(2), 40u) << "a symbol is asked again";
    // Kept copies own their names.
    typeinfoex_t a, b;
    ASSERT_TRUE(get_type_info_one(1, a));
    ASSERT_TRUE(get_type_info_one(1, b));
    // Both records come from the kept one, yet each has its own name block, so destroying one
    // cannot affect the other or the memo.
    EXPECT_NE(a.SymName, b.SymName);
    EXPECT_EQ(b.display_name(), "Kept");
    // A batch, or a fetch that wants the query block, always asks.
    const ULONG ids[] = {1};
    typeinfoex_t row;
    IMAGEHLP_GET_TYPE_INFO_PARAMS block;
    // This reads 32 while the memo still holds 16, and it does not refresh the memo, as the check
    // after the inner scope shows.
    ASSERT_EQ(ImageHlp::FetchTypeInfo(ids, 1, &row, &block), 1u);
    EXPECT_EQ(row.Length, 32u);
    EXPECT_EQ(block.EntriesFilled, 1u);
    {
      type_record_memo_t inner;
      EXPECT_EQ(fetched_length(1), 32u) << "a nested memo starts empty";
      // The inner memo kept 32 from its first fetch and therefore does not notice the 64.
      fake[1].set(TI_GET_LENGTH, 64);
      EXPECT_EQ(fetched_length(1), 32u);
    }
    // The inner memo's end uncovers the outer one with its contents unchanged: 16, neither 32 nor
    // 64.
    EXPECT_EQ(fetched_length(1), 16u) << "the outer memo is back";
  }
  EXPECT_EQ(fetched_length(1), 64u) << "the memo ended with its scope";
}

// The names of the children a fetch gives, "-" when it fails.
std::string child_names(children_t& children, const typeinfoex_t& parent) {
  // The same list object is reused across calls, so each fetch must replace what the previous one
  // left in it.
  if (!children.fetch(parent)) return "-";
  std::string names;
  for (const typeinfoex_t& child : children) names += child.display_name();
  return names;
}

TEST(TypeRecordMemo, KeepsTheChildrenOfTypesAndNotOfSymbols) {
  fake_type_info fake;
  fake.named(10, SymTagUDT, u"Parent", 8, 2).children = {21, 22};
  fake.named(11, SymTagEnum, u"Listless", 4, 2);  // TI_FINDCHILDREN fails
  fake.named(12, SymTagFunction, u"function", 4, 2).children = {21, 22};
  fake.named(21, SymTagData, u"a");
  fake.named(22, SymTagData, u"b");
  fake.named(23, SymTagData, u"c");
  typeinfoex_t parent, listless, function;
  ASSERT_TRUE(get_type_info_one(10, parent));
  ASSERT_TRUE(get_type_info_one(11, listless));
  ASSERT_TRUE(get_type_info_one(12, function));
  children_t children;
  {
    ImageHlp::type_record_memo_t memo;
    // The first round fills the memo: a list for the UDT, a failure for the enum and nothing for
    // the function.
    EXPECT_EQ(child_names(children, parent), "ab");
    EXPECT_EQ(child_names(children, listless), "-");
    EXPECT_EQ(child_names(children, function), "ab");
    // The new lists are also two long, so ChildrenCount still matches and only the memo can
    // explain an old answer.
    fake[10].children = {23, 21};
    fake[11].children = {23, 23};
    fake[12].children = {23, 21};
    EXPECT_EQ(child_names(children, parent), "ab") << "a type's children are kept";
    EXPECT_EQ(child_names(children, listless), "-") << "and so is a failure";
    EXPECT_EQ(child_names(children, function), "ca") << "a symbol's are asked again";
    // Kept per count asked: another ChildrenCount is another fetch.
    typeinfoex_t fewer = parent;
    // With a count of 1 the fetch asks anew and gets only the first of the current ids, 23, which
    // is "c". The list kept for a count of 2 is not cut down to fit.
    fewer.ChildrenCount = 1;
    EXPECT_EQ(child_names(children, fewer), "c");
    // Kept rows are copies: the list handed out owns its names.
    children_t other;
    ASSERT_TRUE(other.fetch(parent));
    ASSERT_TRUE(children.fetch(parent));
    // Both lists come from the same kept rows, and each must own its names because each frees
    // them.
    EXPECT_NE(other[0].SymName, children[0].SymName);
  }
  // With the memo gone both parents are asked again. The enum, whose failure had been kept, now
  // lists id 23 twice, and duplicates are not removed.
  EXPECT_EQ(child_names(children, parent), "ca");
  EXPECT_EQ(child_names(children, listless), "cc");
}

TEST(TypeRecordMemo, AFailedFetchIsNotKept) {
  ImageHlp::type_record_memo_t memo;
  fake_type_info fake;
  // The id is unknown at first. Were this failure kept, the type added next would stay invisible
  // while the memo lives, unlike a failed children fetch, which is kept.
  EXPECT_EQ(fetched_length(5), ~uint64_t{0});
  fake.named(5, SymTagPointerType, u"", 4);
  EXPECT_EQ(fetched_length(5), 4u);
}

TEST(TypeRecord, Children) {
  fake_type_info fake;
  fake.named(10, SymTagUDT, u"Parent", 8, 3).children = {21, 22, 23};
  fake.named(11, SymTagUDT, u"Empty", 4, 0).children = {21};
  fake.named(12, SymTagEnum, u"Listless", 4, 2);  // TI_FINDCHILDREN fails
  fake.named(13, SymTagUDT, u"Ghosts", 8, 2).children = {98, 99};  // unknown ids
  fake.named(21, SymTagData, u"a");
  fake.named(22, SymTagData, u"b");
  fake.named(23, SymTagData, u"c");

  typeinfoex_t parent;
  ASSERT_TRUE(get_type_info_one(10, parent));
  // The constructor fetches at once, and the list converts to true only when that succeeded.
  children_t children(parent);
  ASSERT_TRUE(children);
  ASSERT_EQ(children.count(), 3u);
  EXPECT_EQ(children[0].display_name(), "a");
  EXPECT_EQ(children[2].display_name(), "c");
  std::string order;
  for (const typeinfoex_t& child : children) order += child.display_name();
  EXPECT_EQ(order, "abc");

  // Id 11 has a child in the table but a ChildrenCount of 0, id 12 has no list, and the children
  // of id 13 match no type. The list still holds three entries when the loop starts, so the failed
  // fetch must empty it too.
  for (ULONG id : {11u, 12u, 13u}) {
    typeinfoex_t other;
    ASSERT_TRUE(get_type_info_one(id, other));
    EXPECT_FALSE(children.fetch(other)) << id;
    EXPECT_FALSE(children);
    EXPECT_EQ(children.count(), 0u);
  }
  EXPECT_FALSE(children.fetch(typeinfoex_t()));

  // A DbgHelp that reports more children than were asked for cannot make the list overrun.
  fake.reported_child_count = 1000;
  // The fake writes three ids but claims 1000. Trusting the claim would read past the buffer; the
  // next query asks for three ids, as last_block shows.
  ASSERT_TRUE(children.fetch(parent));
  EXPECT_EQ(children.count(), 3u);
  EXPECT_EQ(fake.last_block.NumIds, 3u);

  typeinfoex_t huge = parent;
  // Added to the two header words in 32-bit arithmetic, this count would wrap to 1 and give a tiny
  // buffer. The fetch has to fail with bad_alloc instead.
  huge.ChildrenCount = 0xFFFFFFFFu;
  EXPECT_THROW(children.fetch(huge), std::bad_alloc);
}

} // namespace
