// DIA::types_t with CollectType, DIA::symbols_t, and both filled from a whole fixture PDB
// as the table scan fills them, counted against llvm-pdbutil's reading of the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dia/frame_functions.h"
#include "dia/static_names.h"
#include "dia/static_symbol_list.h"
#include "dia/symbol_sets.h"
#include "dia/types_container.h"
#include "dia_test_support.h"
#include "fake_dia.h"
#include "tests/support/test_regex.h"
#include "zelk/host_api.h"

namespace {

using DIA::DiaSymbol;

// Builds a record as if it had been loaded: presence bits 0 and 1 mark the id and the tag, bit 4
// the name. A null name leaves bit 4 clear, while an empty one is present and merely has no text,
// a difference the ordering test relies on.
DiaSymbol record(const char16_t* name, DWORD tag, DWORD id) {
  DiaSymbol r;
  r.symIndexId = id;
  r.symTag = tag;
  r.presence_bits.set(0);
  r.presence_bits.set(1);
  if (name) {
    r.name = bstr_holder_t(SysAllocString(name));
    r.presence_bits.set(4);
  }
  return r;
}

// name/tag/id in collection order.
std::vector<std::string> in_order(const DIA::types_t& types) {
  std::vector<std::string> out;
  for (const DiaSymbol& r : types.get<1>())
    out.push_back(r.name.to_string() + "/" + std::to_string(r.symTag) + "/" + std::to_string(r.symIndexId));
  return out;
}
// Reads the view sorted by name and then by tag. A missing name prints as an empty text, so its
// entry starts with the slash.
std::vector<std::string> by_name(const DIA::types_t& types) {
  std::vector<std::string> out;
  for (const DiaSymbol& r : types.get<0>())
    out.push_back(r.name.to_string() + "/" + std::to_string(r.symTag) + "/" + std::to_string(r.symIndexId));
  return out;
}

// The last field is what CollectType must return for the step: true when the container took the
// record, false when it stayed as it was.
struct collect_step {
  const char16_t* name;
  DWORD tag;
  DWORD id;
  bool changed;
};
struct collect_case {
  const char* what;
  std::vector<collect_step> steps;
  std::vector<std::string> order;  // collection order afterwards
};

// Two rules meet in these cases: a named type is known by its name and tag, and an id belongs to
// one record in the whole container. When Foo with id 5 is to be replaced by a Foo with id 6 that
// Bar already holds, the replacement is refused and Foo keeps 5. Records without a usable name
// skip the first rule and are told apart by id alone.
TEST(TypesContainer, CollectType) {
  const collect_case cases[] = {
      {"id 0 is ignored", {{u"Foo", 11, 0, false}}, {}},
      {"the later record of a type wins at the first's place",
       {{u"Foo", 11, 5, true}, {u"Bar", 11, 6, true}, {u"Foo", 11, 9, true}},
       {"Foo/11/9", "Bar/11/6"}},
      {"same name, other tag: two records", {{u"Foo", 12, 3, true}, {u"Foo", 11, 4, true}}, {"Foo/12/3", "Foo/11/4"}},
      {"anonymous names are never merged",
       {{u"__unnamed", 11, 3, true}, {u"__unnamed", 11, 4, true}, {u"__unnamed", 11, 3, false},
        {u"__formal", 11, 7, true}, {u"__formal", 11, 8, true}},
       {"__unnamed/11/3", "__unnamed/11/4", "__formal/11/7", "__formal/11/8"}},
      {"no name or an empty one is never merged",
       {{nullptr, 11, 3, true}, {nullptr, 11, 4, true}, {u"", 11, 5, true}, {u"", 11, 6, true}, {nullptr, 11, 4, false}},
       {"/11/3", "/11/4", "/11/5", "/11/6"}},
      {"an id that belongs to another record: insertion refused",
       {{u"Bar", 11, 5, true}, {u"Foo", 11, 5, false}}, {"Bar/11/5"}},
      {"an id that belongs to another record: replacement refused",
       {{u"Foo", 11, 5, true}, {u"Bar", 11, 6, true}, {u"Foo", 11, 6, false}}, {"Foo/11/5", "Bar/11/6"}},
      {"a replacement by the same record", {{u"Foo", 11, 5, true}, {u"Foo", 11, 5, true}}, {"Foo/11/5"}},
      {"case counts", {{u"foo", 11, 1, true}, {u"Foo", 11, 2, true}}, {"foo/11/1", "Foo/11/2"}},
  };
  for (const collect_case& c : cases) {
    DIA::types_t types;
    // Both the answer and the later contents are checked, since a refused step must also leave the
    // earlier records in their places.
    for (const collect_step& s : c.steps) EXPECT_EQ(DIA::CollectType(types, record(s.name, s.tag, s.id)), s.changed) << c.what;
    EXPECT_EQ(in_order(types), c.order) << c.what;
  }
}

TEST(TypesContainer, OrderedViewAndStoredCopies) {
  // The records go in out of name order, with the nameless one fourth, so the sorted view cannot
  // agree with the collection order by chance.
  DIA::types_t types;
  DIA::CollectType(types, record(u"Foo", 12, 1));
  DIA::CollectType(types, record(u"Foo", 11, 2));
  DIA::CollectType(types, record(u"Bar", 17, 3));
  DIA::CollectType(types, record(nullptr, 11, 4));
  DIA::CollectType(types, record(u"__unnamed", 11, 5));
  DIA::CollectType(types, record(u"__unnamed", 11, 6));
  // Copies turn a missing name into an empty one; empty sorts before any name.
  EXPECT_EQ(by_name(types), (std::vector<std::string>{"/11/4", "Bar/17/3", "Foo/11/2", "Foo/12/1",
                                                      "__unnamed/11/5", "__unnamed/11/6"}));
  const DiaSymbol missing = record(nullptr, 11, 0);
  const DiaSymbol empty = record(u"", 11, 0);
  const DiaSymbol a = record(u"a", 11, 0);
  // Used directly on records, the comparison puts a missing name before an empty one. The stored
  // copies no longer show that difference. The last check, a record against itself, must be false
  // for the ordering to be valid in a sorted container.
  const DiaSymbol::sort_by_name before;
  EXPECT_TRUE(before(missing, empty));
  EXPECT_FALSE(before(empty, missing));
  EXPECT_TRUE(before(empty, a));
  EXPECT_FALSE(before(a, a));
  // The third view looks up by id alone: the probe has no name and tag 0, yet finds the record
  // with id 6.
  EXPECT_EQ(types.get<2>().count(record(nullptr, 0, 6)), 1u);
}

// A location of 1 is LocIsStatic, the one kind the set keeps; the case with 3 stands for a symbol
// that is refused.
struct symbol_step {
  DWORD rva;
  DWORD tag;
  DWORD id;
  DWORD location;
  bool inserted;
};

TEST(SymbolSets, InsertKeepsTheLastPerAddressAndTag) {
  const struct {
    const char* what;
    std::vector<symbol_step> steps;
    std::set<std::pair<DWORD, DWORD>> ids;  // (rva, id) of what remains
  } cases[] = {
      {"id 0 and non-static are ignored", {{0x10, 5, 0, 1, false}, {0x10, 5, 3, 3, false}}, {}},
      {"last wins", {{0x10, 5, 3, 1, true}, {0x10, 5, 4, 1, true}}, {{0x10, 4}}},
      {"function and public at one address", {{0x10, 5, 3, 1, true}, {0x10, 10, 4, 1, true}}, {{0x10, 3}, {0x10, 4}}},
      {"addresses differing above bit 25 share a bucket, not a record",
       {{0x10, 5, 3, 1, true}, {0x4000010, 5, 4, 1, true}}, {{0x10, 3}, {0x4000010, 4}}},
  };
  for (const auto& c : cases) {
    DIA::symbols_t symbols;
    for (const symbol_step& s : c.steps) {
      DiaSymbol r = record(u"s", s.tag, s.id);
      r.relativeVirtualAddress = s.rva;
      r.locationType = s.location;
      EXPECT_EQ(symbols.insert(r), s.inserted) << c.what;
    }
    // The remaining records are gathered into an ordered set, so the comparison does not depend on
    // the order in which the hashed container yields them.
    std::set<std::pair<DWORD, DWORD>> ids;
    for (const DiaSymbol& r : symbols) ids.insert({r.relativeVirtualAddress, r.symIndexId});
    EXPECT_EQ(ids, c.ids) << c.what;
  }
  // With an address of zero the hash is the tag alone, moved above the low 26 bits: 5 gives
  // 0x14000000.
  EXPECT_EQ(DIA::address_tag_hash()(DIA::address_tag_key()(record(nullptr, 5, 1))), 5u << 26);
}

// The sequence 0x30, 0x10, 0x30 stores the second 0x30 over the first while 0x10 stays behind it,
// so a replacement does not move to the end.
TEST(SymbolSets, FrameFunctionsKeepTheLastInTheFirstPlace) {
  dia_test::FakeSymbol type;
  DIA::frame_functions_t functions;
  // The caller's notes by address and tag, as the static symbol list keeps them.
  std::map<std::pair<DWORD, DWORD>, uint32_t> places;
  // Indexing the map creates a note of 0 for a key not seen before. The note is handed over as the
  // map's own element, and insert leaves the place there, which is how the next record with the
  // same address and tag finds the one to replace.
  const auto insert = [&](const DiaSymbol& r) { functions.insert(r, places[{r.relativeVirtualAddress, r.symTag}]); };
  DiaSymbol r = record(u"f", SymTagFunction, 3);
  // The second record at 0x30 has no type: it replaces the first one in its place.
  r.type = com_ptr_holder_t<IDiaSymbol>(&type);
  for (const DWORD rva : {0x30u, 0x10u, 0x30u}) {
    r.relativeVirtualAddress = rva;
    insert(r);
    // The pointer is dropped after the second insertion, so 0x10 is kept with a type and the
    // replacing 0x30 without one. The stored flag tells of the record as it was when inserted.
    if (rva == 0x10u) r.type.Release();
  }
  // The address is still 0x30 from the last round, and the type is still gone, hence the false in
  // the third entry.
  r.symTag = SymTagThunk;  // another tag at the same address is another function
  insert(r);
  std::vector<std::tuple<DWORD, DWORD, bool>> kept;
  for (const DIA::frame_function_t& f : functions) kept.emplace_back(f.relativeVirtualAddress, f.symTag, f.has_type);
  EXPECT_EQ(kept, (std::vector<std::tuple<DWORD, DWORD, bool>>{
                      {0x30, SymTagFunction, false}, {0x10, SymTagFunction, true}, {0x30, SymTagThunk, false}}));
  functions.clear();
  EXPECT_TRUE(functions.empty());
}

// Feeds the same steps to the hashed set and to the compact list and expects the same records in
// the same order, so the set serves as the model for the list.
TEST(SymbolSets, StaticSymbolListFollowsTheSymbolSet) {
  // The same stores into both: ignored ones, replacements of an early and a late place, and
  // enough addresses to grow the index several times.
  std::vector<symbol_step> steps = {{0x10, 5, 0, 1, false}, {0x10, 5, 3, 3, false}};
  // The last 200 of the 600 steps return to addresses already used. With i taken modulo 3, step
  // 401 has the same tag as step 1 and replaces it, while step 400 has tag 5 where step 0 had 10
  // and so adds a second record at that address.
  for (DWORD i = 0; i < 600; ++i) steps.push_back({0x1000 + 16 * (i % 400), i % 3 ? 5u : 10u, 100 + i, 1, true});
  steps.push_back({0x4000010, 5, 7, 1, true});
  steps.push_back({0x10, 5, 8, 1, true});
  // Grown step by step, and with the room of every step at once.
  for (const bool reserved : {false, true}) {
    DIA::symbols_t symbols;
    DIA::static_symbol_list_t list;
    std::set<std::pair<DWORD, DWORD>> noted;
    // Reserving may save growth but must not change the result, so both rounds are held to the
    // same expectations.
    if (reserved) list.reserve(steps.size());
    for (const symbol_step& s : steps) {
      DiaSymbol r = record(s.id % 2 ? u"__unnamed" : u"s", s.tag, s.id);
      r.relativeVirtualAddress = s.rva;
      r.locationType = s.location;
      // The set has to see the record first, because take removes the name from a record it keeps.
      symbols.insert(r);
      DIA::static_symbol_t* stored = list.take(r);
      // The name is gone exactly when the record was kept; a refused record still has it.
      EXPECT_EQ(r.name.is_null(), DIA::symbols_t::keeps(r));
      ASSERT_EQ(stored != nullptr, DIA::symbols_t::keeps(r));
      // The caller's note starts at 0 and stays with the key through a replacement.
      if (stored) {
        // On the first sight of a key the note must be 0, afterwards the address written below.
        // The key 0x1010 with tag 5 reads 0 at step 1 and 0x1010 at step 401, although the record
        // itself was replaced in between.
        EXPECT_EQ(stored->function_place, noted.insert({s.rva, s.tag}).second ? 0u : s.rva);
        stored->function_place = s.rva;
      }
    }
    // Comes after the last take and before the list is read.
    list.close_index();
    std::vector<std::tuple<DWORD, DWORD, DWORD, std::string>> expected, kept;
    for (const DiaSymbol& r : symbols.get<1>())
      expected.emplace_back(r.relativeVirtualAddress, r.symTag, r.symIndexId, r.display_name());
    // One record is filled again for every entry, so fill has to overwrite each field compared
    // here, or values of the entry before would show through.
    DiaSymbol filled;
    for (DIA::static_symbol_t& s : list) {
      s.fill(filled);
      EXPECT_EQ(filled.locationType, static_cast<DWORD>(LocIsStatic));
      EXPECT_TRUE(filled.has_name());
      kept.emplace_back(filled.relativeVirtualAddress, filled.symTag, filled.symIndexId, filled.display_name());
    }
    EXPECT_EQ(list.size(), symbols.size());
    // These are vectors, so the order counts too: a replaced symbol must stand where the first one
    // of its key stood.
    EXPECT_EQ(kept, expected) << (reserved ? "reserved" : "grown");
    list.clear();
    EXPECT_TRUE(list.empty());
  }
}

// Runs the same steps through the name store and through a plain map of strings, then compares
// contents and order of iteration.
TEST(SymbolSets, StaticNamesStoreAsAMapOfStringsDid) {
  // The first name of an address stays unless a replacing one comes; a name ends at its NUL;
  // long names and enough names to fill several blocks.
  struct step_t {
    uint32_t address;
    std::string name;
    bool replace;
  };
  // The explicit length of 7 keeps the zero byte inside the name, so it is the store that has to
  // end it at cut. The name of 70000 characters is longer than a 16-bit length could express, and
  // it replaces a shorter one at the same address.
  std::vector<step_t> steps = {{0x10, "first", false}, {0x10, "second", false}, {0x20, "kept", false},
                               {0x20, "public", true},  {0x30, std::string("cut\0off", 7), false},
                               {0x40, std::string(40000, 'x'), false}, {0x40, std::string(70000, 'y'), true}};
  for (uint32_t i = 0; i < 9000; ++i) steps.push_back({0x1000 + 4 * i, "name_" + std::to_string(i), i % 7 == 0});
  // Returns to every third address and replaces only for even i: address number 6 ends as again_6,
  // while number 3 keeps name_3.
  for (uint32_t i = 0; i < 9000; i += 3) steps.push_back({0x1000 + 4 * i, "again_" + std::to_string(i), i % 2 == 0});
  DIA::static_names_t names;
  std::unordered_map<uint32_t, std::string> strings;
  for (const step_t& s : steps) {
    names.store(s.address, s.name, s.replace);
    const std::string text = s.name.substr(0, s.name.find('\0'));
    const auto found = strings.find(s.address);
    if (found == strings.end())
      strings.emplace(s.address, text);
    else if (s.replace)
      found->second = text;
  }
  // Neither side is sorted before the comparison, so the store has to iterate in the same order as
  // a std::unordered_map filled with the same steps. A change of its hashing or growth can fail
  // here with every name still right.
  std::vector<std::pair<uint32_t, std::string>> got, expected(strings.begin(), strings.end());
  for (const auto& [address, name] : names) got.emplace_back(address, name);
  EXPECT_EQ(got, expected);
  EXPECT_STREQ(names.find(0x10), "first");
  EXPECT_STREQ(names.find(0x20), "public");
  EXPECT_STREQ(names.find(0x30), "cut");
  EXPECT_EQ(names.find(0x40), std::string(70000, 'y'));
  EXPECT_EQ(names.find(0x50), nullptr);
  names.clear();
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(names.find(0x10), nullptr);
}

// Two sets given the same shared pointer must refer to one record and not to copies, which the
// compared addresses show. Replacing in one set therefore has to swap its pointer and not write
// into the record, or the other set would change as well.
TEST(SymbolSets, SetsShareOneStoredRecord) {
  DiaSymbol r = record(u"f", 5, 3);
  r.relativeVirtualAddress = 0x10;
  r.locationType = LocIsStatic;
  const auto shared = std::make_shared<const DiaSymbol>(r);
  DIA::symbols_t statics, functions;
  ASSERT_TRUE(statics.insert(shared));
  ASSERT_TRUE(functions.insert(shared));
  const DiaSymbol& in_statics = *statics.begin();
  EXPECT_EQ(&in_statics, &static_cast<const DiaSymbol&>(*functions.begin()));
  // Replacing the record in one set leaves the other's as it was.
  r.symIndexId = 4;
  ASSERT_TRUE(statics.insert(r));
  EXPECT_EQ(static_cast<const DiaSymbol&>(*statics.begin()).symIndexId, 4u);
  EXPECT_EQ(static_cast<const DiaSymbol&>(*functions.begin()).symIndexId, 3u);
  // An empty pointer is refused with false, as an unwanted record is.
  EXPECT_FALSE(functions.insert(std::shared_ptr<const DiaSymbol>()));
}

TEST(SymbolSets, ScopePairFromNull) {
  const DIA::scope_symbol_t pair(nullptr);
  EXPECT_TRUE(pair.scope_record.presence_bits.none());
  EXPECT_TRUE(pair.data_record.presence_bits.none());
}

// llvm-pdbutil's reading: the named types a load collects and the static symbols it keeps.
struct pdbutil_counts {
  size_t named_types = 0;
  size_t static_symbols = 0;
};

// Collects what a shell command prints. A command that cannot be started or prints nothing yields
// an empty text, which the caller notices as a count of zero named types.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool anonymous(const std::string& name) { return name.find("<unnamed") != std::string::npos || name.find("<anonymous") != std::string::npos; }

pdbutil_counts read_with_pdbutil(const std::string& pdb) {
  // The environment variable lets a machine name its own tool; without it the command is looked up
  // on the path.
  const char* tool = std::getenv("ZELK_PDBUTIL");
  const std::string util = tool ? tool : "llvm-pdbutil-14";
  pdbutil_counts counts;

  // Types: complete (not forward) UDT and enum records, not nested; one per name and kind,
  // each anonymous one on its own. Typedefs: the global S_UDT records whose type is not nested.
  std::istringstream types(run(util + " dump --types '" + pdb + "'"));
  const test_support::Regex head(R"(^\s*0x([0-9A-F]+) \| (LF_\w+) \[size = \d+\](?: `(.*)`)?)");
  std::set<std::string> nested_types;
  std::set<std::pair<std::string, int>> named;
  size_t anonymous_types = 0;
  std::string line, index, kind, name;
  while (std::getline(types, line)) {
    test_support::Match m;
    // A record spans several lines: its header sets index, kind and name, and the options line
    // that follows is judged with them. That is why the three variables live outside the loop.
    if (head.search(line, &m)) {
      index = m[1];
      kind = m[2];
      name = m[3];
      continue;
    }
    if (line.find("options:") == std::string::npos) continue;
    if (kind != "LF_STRUCTURE" && kind != "LF_CLASS" && kind != "LF_UNION" && kind != "LF_ENUM") continue;
    const bool is_nested = line.find("is nested") != std::string::npos;
    // Noted before the forward references are skipped, because a typedef may point at a record
    // that is not counted here and still has to be recognised as nested.
    if (is_nested) nested_types.insert(index);
    if (line.find("forward ref") != std::string::npos || is_nested) continue;
    // The set merges equal names of one kind the way CollectType does, while anonymous types are
    // simply counted, since the container keeps each of them.
    if (anonymous(name))
      ++anonymous_types;
    else
      named.insert({name, kind == "LF_ENUM" ? SymTagEnum : SymTagUDT});
  }
  std::istringstream globals(run(util + " dump --globals '" + pdb + "'"));
  const test_support::Regex udt(R"(S_UDT \[size = \d+\] `(.*)`)");
  const test_support::Regex original(R"(original type = 0x([0-9A-F]+))");
  std::string udt_name;
  while (std::getline(globals, line)) {
    test_support::Match m;
    // A typedef is read from two lines, its name first and its original type on a later one; the
    // name held in between marks that a type is still awaited.
    if (udt.search(line, &m)) {
      udt_name = m[1];
    } else if (!udt_name.empty() && original.search(line, &m)) {
      // The index is padded to four digits, 75 becoming 0075, so that it can match the form in
      // which the types were noted.
      std::string type = m[1];
      while (type.size() < 4) type = "0" + type;
      if (!nested_types.count(type)) {
        if (anonymous(udt_name))
          ++anonymous_types;
        else
          named.insert({udt_name, SymTagTypedef});
      }
      // Cleared so that the original type of some later record is not joined to this name.
      udt_name.clear();
    }
  }
  counts.named_types = named.size() + anonymous_types;

  // Static symbols: one per address and kind among procedures, thunks, blocks, labels, static
  // data and publics, wherever they are recorded.
  std::istringstream symbols(run(util + " dump --symbols --globals --publics '" + pdb + "'"));
  // The word boundaries keep S_GPROC32 from matching the front of S_GPROC32_ID: the underscore
  // continues the word, so the longer alternative has to match.
  const test_support::Regex symbol(R"(\b(S_GPROC32|S_LPROC32|S_GPROC32_ID|S_LPROC32_ID|S_THUNK32|S_BLOCK32|S_LABEL32|S_GDATA32|S_LDATA32|S_PUB32)\b)");
  const test_support::Regex address(R"(addr = (\d+):(\d+))");
  std::set<std::pair<std::string, int>> statics;
  int tag = 0;
  while (std::getline(symbols, line)) {
    test_support::Match m;
    if (symbol.search(line, &m)) {
      const std::string s = m[1];
      tag = s == "S_PUB32" ? SymTagPublicSymbol
          : s == "S_BLOCK32" ? SymTagBlock
          : s == "S_LABEL32" ? SymTagLabel
          : s == "S_THUNK32" ? SymTagThunk
          : (s == "S_GDATA32" || s == "S_LDATA32") ? SymTagData : SymTagFunction;
    } else if (line.find(" S_") != std::string::npos) {
      // A symbol of a kind that is not counted ends the wait for an address; otherwise its address
      // would be taken for the symbol before it.
      tag = 0;
    }
    if (tag && address.search(line, &m)) {
      // Address and tag form the key, as in symbols_t, so a procedure listed in a module and again
      // among the globals counts once, while a public at the same address counts separately.
      statics.insert({std::string(m[1]) + ":" + std::string(m[2]), tag});
      tag = 0;
    }
  }
  counts.static_symbols = statics.size();
  return counts;
}

class WholePdb : public dia_test::SessionTest,
                 public ::testing::WithParamInterface<const char*> {};

// Fills both containers in one pass over every table that can list symbols, then holds their sizes
// against the counts taken from the tool's text.
TEST_P(WholePdb, CollectedCountsAgreeWithPdbutil) {
  open(GetParam());
  com_ptr_holder_t<IDiaEnumTables> tables;
  ASSERT_EQ(session_->getEnumTables(&tables), S_OK);
  DIA::types_t types;
  DIA::symbols_t symbols;
  size_t scanned = 0;
  com_ptr_holder_t<IDiaTable> table;
  ULONG fetched = 0;
  while (tables->Next(1, &table, &fetched) == S_OK) {
    com_ptr_holder_t<IDiaEnumSymbols> list;
    if (table.QueryInterface(&list) != S_OK || !list) continue;
    com_ptr_holder_t<IDiaSymbol> live;
    // One record is loaded again for each symbol of the table, so what the containers keep has to
    // be independent of it.
    DiaSymbol scan;
    while (list->Next(1, &live, &fetched) == S_OK) {
      ++scanned;
      scan.load_properties(live);
      // Types inside a class are left out here just as nested ones are on the tool's side; the two
      // filters must stay in step or the counts drift apart.
      if ((scan.symTag == SymTagUDT || scan.symTag == SymTagEnum || scan.symTag == SymTagTypedef) &&
          scan.classParentId == 0 && scan.nested == 0)
        DIA::CollectType(types, scan);
      // The set refuses other locations by itself, so this condition decides nothing about the
      // result and only spares the call.
      if (scan.locationType == LocIsStatic) symbols.insert(scan);
    }
  }
  ASSERT_GT(scanned, 0u);
  const pdbutil_counts expected = read_with_pdbutil(dia_test::fixture_file(GetParam(), ".pdb"));
  // Guards against a comparison with nothing, as when the tool did not run.
  ASSERT_GT(expected.named_types, 0u);
  EXPECT_EQ(types.size(), expected.named_types);
  EXPECT_EQ(symbols.size(), expected.static_symbols);
  // The three views agree.
  EXPECT_EQ(types.get<1>().size(), types.get<2>().size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WholePdb, ::testing::Values("pdb_cpp", "pdb_c", "dia_globals"));

class CreateTypes : public dia_test::SessionTest {
protected:
  // The named types of the fixture, collected as the scan collects them.
  DIA::types_t collect() {
    DIA::types_t types;
    // The word enum is needed because SymTagEnum is also the name of one of the enumerators, which
    // hides the type.
    for (enum SymTagEnum tag : {SymTagUDT, SymTagEnum, SymTagTypedef})
      for (const auto& live : children(global_, tag)) {
        const DiaSymbol record(live);
        if (record.classParentId == 0 && record.nested == 0) DIA::CollectType(types, record);
      }
    return types;
  }
};

TEST_F(CreateTypes, ImportsEveryRecordBetweenHeadAndDone) {
  open("dia_globals");
  DIA::types_t types = collect();
  ASSERT_GE(types.size(), 3u);
  DIA::CreateTypes(types);
  const std::string& log = zelk::ui::message_log();
  // Searching backwards from position 0 can only match at the very start, so this asks whether the
  // log begins with the head.
  EXPECT_EQ(log.rfind("[PDB] Creating types...", 0), 0u) << log;
  EXPECT_EQ(log.substr(log.size() - 5), "done\n") << log;
  EXPECT_NE(host_struct_by_name("Pair"), NO_NODE);
  // The user's cancel is asked for once per record, no more and no less.
  EXPECT_EQ(zelk::ui::cancel_queries(), types.size());
}

TEST_F(CreateTypes, CancelStopsBeforeTheNextRecord) {
  open("dia_globals");
  DIA::types_t types = collect();
  // At least three records are needed, otherwise the third query, the one that cancels, would
  // never come.
  ASSERT_GE(types.size(), 3u);
  zelk::ui::cancel_at(3);
  try {
    DIA::CreateTypes(types);
    ADD_FAILURE() << "no cancel";
  } catch (int code) {
    // A cancel leaves CreateTypes as a thrown int of value 1. The log then stops after its head,
    // with no closing word.
    EXPECT_EQ(code, 1);
  }
  EXPECT_EQ(zelk::ui::cancel_queries(), 3u);
  EXPECT_EQ(zelk::ui::message_log(), "[PDB] Creating types...");
  EXPECT_EQ(types.size(), collect().size());  // the container is left as it was
}


} // namespace
