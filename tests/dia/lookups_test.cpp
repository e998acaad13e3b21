// Symbol lookups on the session, the deep comparison, scope data and the children
// enumerator.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dia/children.h"
#include "dia/symbol_lookups.h"
#include "dia_test_support.h"
#include "fake_dia.h"

namespace {

using DIA::DiaSymbol;
using dia_test::FakeEnumSymbols;
using dia_test::FakeSession;
using dia_test::FakeSymbol;

class Lookups : public dia_test::SessionTest {};

// Id 0 is answered without asking the session, which the untouched id_calls shows. S_FALSE means
// that there is no such symbol and stays quiet, while a failing HRESULT gives the same null result
// plus one warning with the code in hex.
TEST_F(Lookups, SymbolByIdOnTheStandIn) {
  FakeSession session;
  dia_session = &session;
  EXPECT_FALSE(DIA::SymbolById(0));
  EXPECT_EQ(session.id_calls, 0);
  session.id_result = S_FALSE;
  EXPECT_FALSE(DIA::SymbolById(7));
  EXPECT_TRUE(zelk::ui::warnings().empty());
  session.id_result = E_FAIL;
  EXPECT_FALSE(DIA::SymbolById(7));
  const auto warnings = zelk::ui::warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("IDiaSession::symbolById error 80004005 (", 0), 0u) << warnings[0];
  dia_session = nullptr;
  EXPECT_FALSE(DIA::SymbolById(7));
  // Only the S_FALSE and the E_FAIL lookups reached the session. Id 0 and the null session were
  // both turned away earlier.
  EXPECT_EQ(session.id_calls, 2);
}

TEST_F(Lookups, SameSymbolOnRealSymbols) {
  open("pdb_cpp");
  com_ptr_holder_t<IDiaSymbol> f = global(SymTagFunction, u"nested_blocks");
  const DiaSymbol record(f);
  // The two sides come from separate queries, one by name and one by id, and must still count as
  // one symbol.
  EXPECT_TRUE(DIA::SameSymbol(f, DIA::SymbolById(record.symIndexId)));
  EXPECT_TRUE(DIA::SameSymbol(nullptr, nullptr));
  EXPECT_FALSE(DIA::SameSymbol(f, nullptr));
  EXPECT_FALSE(DIA::SameSymbol(nullptr, f));
  // Two parameters of one type are different symbols.
  com_ptr_holder_t<IDiaSymbol> add = global(SymTagFunction, u"add_cdecl");
  EXPECT_FALSE(DIA::SameSymbol(child(add, SymTagData, u"a"), child(add, SymTagData, u"b")));
  EXPECT_TRUE(DIA::SameSymbol(child(add, SymTagData, u"a"), child(add, SymTagData, u"a")));
}

// Each changed record is a copy of one that compares equal to itself, with a single property
// altered, so a false result can come only from that property. The two ASSERTs on locationType
// matter: the bit-field checks need a bit-field location, the value check a constant one.
TEST_F(Lookups, SameSymbolRecordProperties) {
  open("pdb_cpp");
  const DiaSymbol wide(child(global(SymTagUDT, u"Flags"), SymTagData, u"wide"));
  ASSERT_EQ(wide.locationType, DWORD(LocIsBitField));
  const DiaSymbol blue(child(global(SymTagEnum, u"Color"), SymTagData, u"Blue"));
  ASSERT_EQ(blue.locationType, DWORD(LocIsConstant));

  EXPECT_TRUE(DIA::SameSymbolRecord(wide, wide));
  DiaSymbol moved(wide);
  moved.offset += 8;  // the same bit position in another byte
  EXPECT_FALSE(DIA::SameSymbolRecord(wide, moved));
  DiaSymbol other_bit(wide);
  // Same byte offset, next bit: the offset alone does not identify a bit field.
  other_bit.bitPosition += 1;
  EXPECT_FALSE(DIA::SameSymbolRecord(wide, other_bit));

  EXPECT_TRUE(DIA::SameSymbolRecord(blue, DiaSymbol(blue)));
  DiaSymbol other_value(blue);
  // A constant has no address to compare, so its value has to take part. The rest of the copy
  // still equals blue.
  other_value.value = LONG(-4);
  EXPECT_FALSE(DIA::SameSymbolRecord(blue, other_value));

  // Names are compared with their case, so "Blue" and "BLUE" are different records.
  DiaSymbol other_case(blue);
  other_case.name = bstr_holder_t(SysAllocString(u"BLUE"));
  EXPECT_FALSE(DIA::SameSymbolRecord(blue, other_case));
  DiaSymbol no_name(blue);
  no_name.name.clear();
  EXPECT_FALSE(DIA::SameSymbolRecord(blue, no_name));
  DiaSymbol no_name_either(no_name);
  // Copying a null bstr_holder_t gives an empty text that is not null, so the copy is cleared
  // again to compare null with null.
  no_name_either.name.clear();
  EXPECT_TRUE(DIA::SameSymbolRecord(no_name, no_name_either));
  // No parent or type on one side only is a difference.
  DiaSymbol orphan(blue);
  orphan.lexicalParent.Release();
  EXPECT_FALSE(DIA::SameSymbolRecord(blue, orphan));
}

// Keeps the order and any repeats of the list, so comparing its result checks the walk's order as
// well as its contents.
std::vector<std::string> data_names(const DIA::scope_symbols_t& scopes) {
  std::vector<std::string> names;
  for (const DIA::scope_symbol_t& pair : scopes) names.push_back(pair.data_record.display_name());
  return names;
}

TEST_F(Lookups, ScopeDataOfNestedBlocks) {
  open("pdb_cpp");
  const DiaSymbol function(global(SymTagFunction, u"nested_blocks"));
  DIA::scope_symbols_t scopes;
  ASSERT_TRUE(DIA::GetScopeSymbols(function.relativeVirtualAddress, scopes));
  // Outer block first, then the nested blocks depth first.
  EXPECT_EQ(data_names(scopes),
            (std::vector<std::string>{"depth", "outer_local", "nested_blocks::call_count", "inner_local", "innermost"}));
  // Data that sits directly in the function has the function itself as its scope. Only deeper data
  // is paired with a SymTagBlock record.
  EXPECT_EQ(scopes.front().scope_record.symIndexId, function.symIndexId);
  EXPECT_EQ(scopes.back().scope_record.symTag, DWORD(SymTagBlock));
  // scopes[3] is inner_local, so the two innermost variables lie in two different blocks and not
  // in one shared block.
  EXPECT_NE(scopes.back().scope_record.symIndexId, scopes[3].scope_record.symIndexId);
  EXPECT_EQ(scopes[0].data_record.dataKind, DWORD(DataIsParam));

  // An address inside the innermost block starts there.
  DIA::scope_symbols_t inner;
  // The walk goes down from the block found at the address and never up, so the function's other
  // four data symbols are absent here.
  ASSERT_TRUE(DIA::GetScopeSymbols(scopes.back().scope_record.relativeVirtualAddress, inner));
  EXPECT_EQ(data_names(inner), std::vector<std::string>{"innermost"});

  // An address in no block: nothing, and no box.
  EXPECT_FALSE(DIA::GetScopeSymbols(0x7FFFFFF0u, scopes));
  // The list still held the five entries of the first lookup, so its being empty shows that a
  // failed lookup clears it.
  EXPECT_TRUE(scopes.empty());
  EXPECT_TRUE(zelk::ui::warnings().empty());

  // Without a session the list is emptied too.
  ASSERT_TRUE(DIA::GetScopeSymbols(function.relativeVirtualAddress, scopes));
  // The list was filled again just before, so the emptiness checked below is the work of the call
  // without a session.
  dia_session = nullptr;
  EXPECT_FALSE(DIA::GetScopeSymbols(function.relativeVirtualAddress, scopes));
  EXPECT_TRUE(scopes.empty());
}

// GetScopeParameters must give what filtering the full scope data by tag and data kind gives, in
// the same order, with the scope record left unread. The functions differ in their parameters, and
// one without any must make it return false with an empty list.
TEST_F(Lookups, ScopeParametersAreTheParameterPairsOfTheScopeData) {
  open("pdb_cpp");
  for (const char16_t* name : {u"nested_blocks", u"count_chars", u"use_types", u"add_fastcall", u"mainCRTStartup"}) {
    const DiaSymbol function(global(SymTagFunction, name));
    DIA::scope_symbols_t scopes, parameters;
    DIA::GetScopeSymbols(function.relativeVirtualAddress, scopes);
    // These pointers refer into scopes, so that list must stay unchanged until the comparison
    // below is done.
    std::vector<const DiaSymbol*> expected;
    for (const DIA::scope_symbol_t& pair : scopes)
      if (pair.data_record.symTag == SymTagData && pair.data_record.dataKind == DataIsParam)
        expected.push_back(&pair.data_record);
    EXPECT_EQ(DIA::GetScopeParameters(function.relativeVirtualAddress, parameters), !expected.empty());
    ASSERT_EQ(parameters.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const DiaSymbol& got = parameters[i].data_record;
      // Equal presence bits mean that the parameter lookup read the same properties of the data
      // symbol as the full walk, not just the few compared by value here.
      EXPECT_EQ(got.presence_bits, expected[i]->presence_bits);
      EXPECT_EQ(got.display_name(), expected[i]->display_name());
      EXPECT_EQ(got.locationType, expected[i]->locationType);
      EXPECT_EQ(got.registerId, expected[i]->registerId);
      EXPECT_EQ(got.offset, expected[i]->offset);
      EXPECT_TRUE(DIA::SameSymbol(got.type, expected[i]->type));
      // A prototype reads no scope record.
      EXPECT_EQ(parameters[i].scope_record.symIndexId, 0u);
    }
  }
  DIA::scope_symbols_t parameters;
  EXPECT_FALSE(DIA::GetScopeParameters(0x7FFFFFF0u, parameters));
  EXPECT_TRUE(parameters.empty());
  dia_session = nullptr;
  EXPECT_FALSE(DIA::GetScopeParameters(0x1000u, parameters));
}

// GetScopeParameters can report the id of the block it found, and GetScopeSymbols can take that id
// to start from. The id is a shortcut only: whatever is passed, the result must equal that of a
// plain lookup by address.
TEST_F(Lookups, ScopeDataFromTheBlockAnEarlierLookupFound) {
  open("pdb_cpp");
  const DiaSymbol function(global(SymTagFunction, u"nested_blocks"));
  const uint32_t rva = function.relativeVirtualAddress;
  DIA::scope_symbols_t parameters, looked_up, by_id;
  // Starts as a value that is neither the function's id nor 0, so both later checks prove that the
  // call wrote to it.
  uint32_t block = 0xFFFFFFFFu;
  ASSERT_TRUE(DIA::GetScopeParameters(rva, parameters, &block));
  EXPECT_EQ(block, function.symIndexId);
  ASSERT_TRUE(DIA::GetScopeSymbols(rva, looked_up));
  // The block by its id, an id the session does not know (the lookup then), and none.
  for (const uint32_t id : {block, 0x7FFFFFF0u, 0u}) {
    ASSERT_TRUE(DIA::GetScopeSymbols(rva, by_id, id)) << id;
    EXPECT_EQ(data_names(by_id), data_names(looked_up)) << id;
    ASSERT_EQ(by_id.size(), looked_up.size());
    for (std::size_t i = 0; i < by_id.size(); ++i) {
      EXPECT_EQ(by_id[i].scope_record.symIndexId, looked_up[i].scope_record.symIndexId) << id;
      EXPECT_EQ(by_id[i].scope_record.presence_bits, looked_up[i].scope_record.presence_bits) << id;
      EXPECT_EQ(by_id[i].data_record.presence_bits, looked_up[i].data_record.presence_bits) << id;
    }
  }
  // No block at the address: none noted.
  EXPECT_FALSE(DIA::GetScopeParameters(0x7FFFFFF0u, parameters, &block));
  // The variable held the function's id from the first call. It has to be overwritten, or a later
  // GetScopeSymbols would start from a block that does not belong to the address.
  EXPECT_EQ(block, 0u);
}

TEST_F(Lookups, ScopeDataKeepsTheFirstBlockOfARepeatedSymbol) {
  // A block whose data symbol shows up again in its nested block.
  FakeSymbol outer, nested, data;
  outer.set(0, &FakeSymbol::v_symIndexId, DWORD(1));
  nested.set(0, &FakeSymbol::v_symIndexId, DWORD(2));
  data.set(0, &FakeSymbol::v_symIndexId, DWORD(3));
  FakeEnumSymbols outer_data, outer_blocks, nested_data, none;
  outer_data.items = {&data};
  outer_blocks.items = {&nested};
  nested_data.items = {&data};
  outer.children_of_tag = {{SymTagData, &outer_data}, {SymTagBlock, &outer_blocks}};
  outer.find_result = S_OK;
  nested.children_of_tag = {{SymTagData, &nested_data}, {SymTagBlock, &none}};
  nested.find_result = S_OK;
  DIA::scope_symbols_t scopes;
  DIA::CollectScopeData(com_ptr_holder_t<IDiaSymbol>(&outer), scopes);
  // Symbol 3 is recorded under block 1 first. Meeting it again in block 2 adds nothing, which
  // leaves one pair and keeps the outer scope.
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes.front().scope_record.symIndexId, 1u);
  EXPECT_EQ(scopes.front().data_record.symIndexId, 3u);
  EXPECT_EQ(nested_data.position, 1u);  // the nested block was visited
}

// Blocks nested far deeper than a stack holds frames for, each holding a data symbol of its
// own and one met before: the walk takes them depth first, a nested block's sibling after it,
// each symbol once.
TEST_F(Lookups, ScopeDataOfDeeplyNestedBlocks) {
  constexpr std::size_t depth = 20000;
  std::vector<std::unique_ptr<FakeSymbol>> blocks, data;
  std::vector<std::unique_ptr<FakeEnumSymbols>> lists;
  // The objects live behind unique_ptr, so the raw pointers handed out stay valid while the vector
  // grows. The holders only count references on them; the vectors own them.
  auto symbol = [](std::vector<std::unique_ptr<FakeSymbol>>& into, DWORD id) {
    into.push_back(std::make_unique<FakeSymbol>());
    into.back()->set(0, &FakeSymbol::v_symIndexId, id);
    return into.back().get();
  };
  auto list = [&](std::vector<IDiaSymbol*> items) {
    lists.push_back(std::make_unique<FakeEnumSymbols>());
    lists.back()->items = std::move(items);
    return lists.back().get();
  };
  // The id ranges do not overlap: data 1 to 20000, blocks from 1000000, the sibling 999 and its
  // data 2000000. An id in the result therefore tells which object it came from.
  for (std::size_t i = 0; i < depth; ++i) symbol(blocks, DWORD(1000000 + i));
  for (std::size_t i = 0; i < depth; ++i) symbol(data, DWORD(i + 1));
  FakeSymbol* sibling = symbol(blocks, 999);
  FakeSymbol* sibling_data = symbol(data, 2000000);
  for (std::size_t i = 0; i < depth; ++i) {
    std::vector<IDiaSymbol*> nested;
    // The sibling is listed after blocks[1], so a depth-first walk reaches it only when the whole
    // chain below blocks[1] is done.
    if (i + 1 < depth) nested.push_back(blocks[i + 1].get());
    if (i == 0) nested.push_back(sibling);
    // data[0] is repeated at every level, and for i == 0 the list even holds it twice. It may be
    // recorded once only, under the outermost block.
    blocks[i]->children_of_tag = {{SymTagData, list({data[i].get(), data[0].get()})}, {SymTagBlock, list(nested)}};
    blocks[i]->find_result = S_OK;
  }
  // The sibling repeats the symbol of the deepest block. Had the sibling been walked first, that
  // symbol would be paired with scope 999 instead of 1019999.
  sibling->children_of_tag = {{SymTagData, list({sibling_data, data[depth - 1].get()})}, {SymTagBlock, list({})}};
  sibling->find_result = S_OK;
  DIA::scope_symbols_t scopes;
  DIA::CollectScopeData(com_ptr_holder_t<IDiaSymbol>(blocks[0].get()), scopes);
  // One pair for each of the 20000 levels plus the sibling's own symbol; the repeats add none.
  ASSERT_EQ(scopes.size(), depth + 1);
  for (std::size_t i = 0; i < depth; ++i) {
    // ASSERT rather than EXPECT, so a wrong order stops at its first index instead of reporting
    // thousands.
    ASSERT_EQ(scopes[i].data_record.symIndexId, DWORD(i + 1)) << i;
    ASSERT_EQ(scopes[i].scope_record.symIndexId, DWORD(1000000 + i)) << i;
  }
  EXPECT_EQ(scopes.back().data_record.symIndexId, 2000000u);
  EXPECT_EQ(scopes.back().scope_record.symIndexId, 999u);
}

class Children : public dia_test::PluginLoaded {};

TEST_F(Children, FailuresAndCounts) {
  {
    DIA::children_t none(nullptr, 0);
    EXPECT_FALSE(none.enum_symbols);
    EXPECT_EQ(none.child_count, 0);
    EXPECT_TRUE(zelk::ui::warnings().empty());
  }
  FakeSymbol parent;
  com_ptr_holder_t<IDiaSymbol> held(&parent);
  FakeEnumSymbols list;
  FakeSymbol a, b;
  list.items = {&a, &b};
  parent.children = &list;

  parent.find_result = E_FAIL;
  DIA::children_t failed(held, 0);
  EXPECT_FALSE(failed.enum_symbols);
  EXPECT_EQ(failed.child_count, 0);
  auto warnings = zelk::ui::warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("IDiaSymbol::findChildren error 80004005", 0), 0u) << warnings[0];
  // A failed findChildren leaves no reference to the list behind.
  EXPECT_EQ(list.refs, 0);

  parent.find_result = S_FALSE;
  // S_FALSE means no children and adds no warning. The same object is searched again, so find()
  // has to reset what the earlier search left.
  EXPECT_FALSE(failed.find(held, 0));
  EXPECT_EQ(failed.child_count, 0);

  parent.find_result = S_OK;
  list.count_result = E_FAIL;
  DIA::children_t uncounted(held, 0);
  // A failed get_Count does not discard the enumerator: the children can still be walked, so
  // callers must not take -1 for an empty list.
  EXPECT_TRUE(uncounted.enum_symbols);
  EXPECT_EQ(uncounted.child_count, -1);
  warnings = zelk::ui::warnings();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1].rfind("IDiaEnumSymbols::get_Count error 80004005", 0), 0u) << warnings[1];

  list.count_result = S_FALSE;  // no warning, still -1
  EXPECT_TRUE(uncounted.find(held, 0));
  EXPECT_EQ(uncounted.child_count, -1);
  EXPECT_EQ(zelk::ui::warnings().size(), 2u);

  list.count_result = S_OK;
  // The list keeps its own position, shared by all the children_t objects that were given it, so
  // it is put back to the start before the walk.
  list.position = 0;
  DIA::children_t counted(held, 0);
  EXPECT_EQ(counted.child_count, 2);
  com_ptr_holder_t<IDiaSymbol> child;
  EXPECT_TRUE(counted.next(child));
  EXPECT_EQ(static_cast<IDiaSymbol*>(child), &a);
  EXPECT_TRUE(counted.next(child));
  EXPECT_EQ(a.refs, 0);  // released when the next one came
  EXPECT_FALSE(counted.next(child));
  // At the end next() also empties the holder, which releases b. A caller cannot go on using the
  // last child by mistake.
  EXPECT_FALSE(child);
  EXPECT_EQ(b.refs, 0);

  DIA::children_t empty(nullptr, 0);
  // The holder is filled beforehand to show that next() empties it even when there is no
  // enumerator to ask.
  child = &a;
  EXPECT_FALSE(empty.next(child));
  EXPECT_FALSE(child);
  EXPECT_EQ(a.refs, 0);
}

} // namespace
