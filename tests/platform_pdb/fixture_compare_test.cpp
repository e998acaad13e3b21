// The engine's view of the compiled fixtures against llvm-pdbutil-14's reading of the same
// PDBs: functions with their addresses and lengths, global and static data, publics, the
// sizes and member offsets of the UDTs, enumerator values, line tables.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "dia_access.h"
#include "pdbutil_dump.h"

namespace zelk::test {
namespace {

// Runs each comparison once per fixture, holding two readings of the same PDB: view_, parsed from
// llvm-pdbutil's output, and s_, an engine session. SetUp fills both before a test body starts.
// The bodies then reduce each reading to plain tuples, maps or vectors of names, addresses and
// values, and compare those, so neither side's order of symbols matters unless a vector is used.
class FixtureCompare : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    path_ = fixture_pdb(GetParam());
    view_ = read_with_pdbutil(path_);
    // A fatal failure in SetUp keeps the test body from running, so the bodies use view_ and s_
    // without checking them again.
    ASSERT_TRUE(view_.ok) << "llvm-pdbutil could not read " << path_;
    s_ = open_pdb(path_);
    ASSERT_TRUE(s_) << std::hex << s_.hr;
  }
  std::string path_;
  PdbutilView view_;
  Session s_;
};

TEST_P(FixtureCompare, FunctionsHaveTheirAddressAndLength) {
  std::set<std::tuple<std::string, uint32_t, uint32_t>> engine, tool, engine_thunks, tool_thunks;
  // The tool gives section addresses; view_.rva turns them into the relative virtual addresses
  // that the engine reports.
  for (auto& f : view_.functions) tool.emplace(f.name, view_.rva(f.addr), f.size);
  for (auto& f : view_.thunks) tool_thunks.emplace(f.name, view_.rva(f.addr), f.size);
  for (Symbol& s : table_symbols(s_.session.get())) {
    DWORD t = tag(s.get());
    if (t != SymTagFunction && t != SymTagThunk) continue;
    (t == SymTagFunction ? engine : engine_thunks).emplace(name(s.get()), dword(s.get(), &IDiaSymbol::get_relativeVirtualAddress).value_or(0),
                   static_cast<uint32_t>(qword(s.get(), &IDiaSymbol::get_length).value_or(0)));
  }
  // Two empty sets would compare equal, so a reading that found nothing has to fail here.
  ASSERT_FALSE(tool.empty());
  EXPECT_EQ(engine, tool);
  EXPECT_EQ(engine_thunks, tool_thunks);
  // and each is found by its address, as the outermost scope of a block lookup too
  for (auto& [n, rva, size] : tool) {
    Symbol f, b;
    // This needs one function per address in a fixture: with two names at one address, a single
    // answer could not match both.
    ASSERT_EQ(s_.session->findSymbolByRVA(rva, SymTagFunction, f.out()), S_OK) << n;
    EXPECT_EQ(name(f.get()), n);
    ASSERT_EQ(s_.session->findSymbolByRVA(rva, SymTagBlock, b.out()), S_OK) << n;
    EXPECT_EQ(id(b.get()), id(f.get())) << n;
  }
}

// One data symbol per record of a module stream, and one for each record of the globals stream
// that no module holds (the linker copies file statics there).
TEST_P(FixtureCompare, StaticDataHasItsAddress) {
  // Maps of counts rather than sets, so a symbol the engine lists twice where the tool has one
  // record shows up as 2 against 1.
  std::map<std::pair<std::string, uint32_t>, int> engine, tool;
  for (auto& d : view_.module_data)
    if (d.kind == "S_GDATA32" || d.kind == "S_LDATA32") ++tool[{d.name, view_.rva(d.addr)}];
  // The module records have to be counted first: a key already in tool is skipped here, so a
  // static present in both streams counts once.
  for (auto& d : view_.globals)
    if ((d.kind == "S_GDATA32" || d.kind == "S_LDATA32") && !tool.count({d.name, view_.rva(d.addr)}))
      ++tool[{d.name, view_.rva(d.addr)}];
  for (Symbol& s : table_symbols(s_.session.get())) {
    // A symbol without a location type gives an empty optional, which is unequal to LocIsStatic
    // and is skipped too.
    if (tag(s.get()) != SymTagData || dword(s.get(), &IDiaSymbol::get_locationType) != LocIsStatic) continue;
    ++engine[{name(s.get()), dword(s.get(), &IDiaSymbol::get_relativeVirtualAddress).value_or(0)}];
  }
  EXPECT_EQ(engine, tool);
}

TEST_P(FixtureCompare, PublicsHaveTheirAddressAndFlags) {
  std::set<std::tuple<std::string, uint32_t, bool>> engine, tool;
  for (auto& p : view_.publics) tool.emplace(p.name, view_.rva(p.addr), p.function);
  for (Symbol& s : table_symbols(s_.session.get())) {
    if (tag(s.get()) != SymTagPublicSymbol) continue;
    BOOL function = FALSE;
    s->get_function(&function);
    engine.emplace(name(s.get()), dword(s.get(), &IDiaSymbol::get_relativeVirtualAddress).value_or(0), function != 0);
  }
  ASSERT_FALSE(tool.empty());
  EXPECT_EQ(engine, tool);
}

TEST_P(FixtureCompare, UdtSizesAndMemberOffsets) {
  size_t compared = 0;
  for (auto& [index, t] : view_.types) {
    if (t.forward || t.leaf == "LF_ENUM") continue;
    // The tool's type index serves directly as the engine's symbol id.
    Symbol u = by_id(s_.session.get(), index);
    ASSERT_TRUE(u) << t.name;
    EXPECT_EQ(tag(u.get()), static_cast<DWORD>(SymTagUDT)) << t.name;
    // The fallback is all ones, so a missing length cannot pass for a size of 0.
    EXPECT_EQ(qword(u.get(), &IDiaSymbol::get_length).value_or(~0ull), t.size) << t.name;
    bool anonymous = t.name.find("<unnamed") != std::string::npos || t.name.find("<anonymous") != std::string::npos;
    EXPECT_EQ(name(u.get()), anonymous ? "__unnamed" : t.name);
    // Vectors, so the members must also come in the same order as in the field list.
    std::vector<std::pair<std::string, uint64_t>> expected, got;
    for (auto& m : view_.members[t.field_list]) expected.emplace_back(m.name, m.offset);
    for (Symbol& c : children(u.get(), SymTagData)) {
      // Static members are data children as well, but have no offset in the object.
      if (dword(c.get(), &IDiaSymbol::get_dataKind) != DataIsMember) continue;
      got.emplace_back(name(c.get()), static_cast<uint64_t>(long_value(c.get(), &IDiaSymbol::get_offset).value_or(-1)));
    }
    EXPECT_EQ(got, expected) << t.name;
    ++compared;
  }
  // Guards against a run in which the loop skipped nearly every type.
  EXPECT_GE(compared, 3u);
}

TEST_P(FixtureCompare, EnumeratorValues) {
  for (auto& [index, t] : view_.types) {
    if (t.forward || t.leaf != "LF_ENUM") continue;
    Symbol e = by_id(s_.session.get(), index);
    ASSERT_TRUE(e) << t.name;
    auto kids = children(e.get());
    const auto& expected = view_.enumerators[t.field_list];
    // Fatal, because the loop below indexes expected by the position in kids.
    ASSERT_EQ(kids.size(), expected.size()) << t.name;
    DWORD width = static_cast<DWORD>(qword(e.get(), &IDiaSymbol::get_length).value_or(0));
    for (size_t i = 0; i < kids.size(); ++i) {
      EXPECT_EQ(name(kids[i].get()), expected[i].name);
      VARIANT v;
      VariantInit(&v);
      ASSERT_EQ(kids[i]->get_value(&v), S_OK);
      auto [value, vt] = variant_integer(v);
      ASSERT_NE(vt, 0) << expected[i].name;
      // Only the enum's own bytes are compared. With width 4 the mask is 0xFFFFFFFF, so -1 widened
      // to 64 bits equals an unsigned 4294967295. Width 8 is handled apart because shifting a
      // 64-bit value by 64 is undefined.
      uint64_t mask = width >= 8 ? ~0ull : (1ull << (8 * width)) - 1;
      // llvm-pdbutil prints the record's leaf as unsigned; the engine gives the enum's type
      EXPECT_EQ(value & mask, expected[i].value & mask) << t.name << "::" << expected[i].name;
    }
  }
}

TEST_P(FixtureCompare, LineTables) {
  std::set<std::tuple<uint32_t, uint32_t, std::string>> engine, tool;
  for (auto& l : view_.lines) tool.emplace(view_.rva(l.addr), l.line, l.file);
  // Line records carry only a file id, so the names are gathered first.
  std::map<DWORD, std::string> files;
  auto file_enum = table<IDiaEnumSourceFiles>(s_.session.get(), IID_IDiaEnumSourceFiles);
  for (auto& f : items_of<IDiaEnumSourceFiles, IDiaSourceFile>(file_enum.get())) {
    DWORD uid = 0;
    BSTR n = nullptr;
    f->get_uniqueId(&uid);
    f->get_fileName(&n);
    files[uid] = narrow(n);
    SysFreeString(n);
  }
  auto lines = table<IDiaEnumLineNumbers>(s_.session.get(), IID_IDiaEnumLineNumbers);
  for (auto& l : items_of<IDiaEnumLineNumbers, IDiaLineNumber>(lines.get())) {
    DWORD rva = 0, line = 0, file = 0;
    l->get_relativeVirtualAddress(&rva);
    l->get_lineNumber(&line);
    l->get_sourceFileId(&file);
    // An id absent from the file table yields an empty name.
    engine.emplace(rva, line, files[file]);
  }
  ASSERT_FALSE(tool.empty());
  EXPECT_EQ(engine, tool);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureCompare, ::testing::Values("pdb_cpp", "pdb_opt", "pdb_c", "pdb_c_opt"));

}  // namespace
}  // namespace zelk::test
