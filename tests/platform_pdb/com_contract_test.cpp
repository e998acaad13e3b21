// The COM contract of the engine: creation, interfaces, reference counts, enumerators, tables,
// children lookups, and the results of its failures.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dia_access.h"

namespace zelk::test {
namespace {

// Opens a fixture PDB through the engine and checks result codes, out pointers, reference counts
// and enumerator positions on the objects it hands out. Tests start from the session in s_, reach
// symbols, tables, files and lines from there, and hold them in owning pointers that release on
// scope exit. The engine's live object count ties the tests together: it is read before the
// session opens and must return to that value once the session and everything taken from it are
// gone. A reference a test takes as a raw pointer must therefore be released by hand.
class Com : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = zelk_dia_live_objects();
    s_ = open_pdb(fixture_pdb("pdb_cpp"));
    ASSERT_TRUE(s_);
  }
  void TearDown() override {
    // The session is dropped before counting because it keeps engine objects alive itself. Locals
    // of the test body are already destroyed by now, so what remains above the baseline is a
    // reference nobody released.
    s_ = Session();
    EXPECT_EQ(zelk_dia_live_objects(), baseline_) << "engine objects leaked";
  }
  long baseline_ = 0;
  Session s_;
};

TEST_F(Com, CreatedThroughCoCreateInstance) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  {
    ComPtr<IDiaDataSource> source;
    EXPECT_EQ(CoCreateInstance(CLSID_DiaSource, nullptr, CLSCTX_INPROC_SERVER, IID_IDiaDataSource,
                               reinterpret_cast<void**>(source.out())),
              S_OK);
    EXPECT_TRUE(source);
  }
  CoUninitialize();
  // A non-null start value makes it visible that a failed creation overwrites the out pointer with
  // null.
  void* out = reinterpret_cast<void*>(1);
  // An interface id is passed where a class id belongs, so the class lookup fails before the
  // requested interface matters. The next call has the right class and an interface it does not
  // offer.
  EXPECT_EQ(zelk_com_create_instance(IID_IDiaSession, IID_IDiaDataSource, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(zelk_com_create_instance(CLSID_DiaSource, IID_IDiaSymbol, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(zelk_com_create_instance(CLSID_DiaSource, IID_IDiaDataSource, nullptr), E_POINTER);
}

TEST_F(Com, QueryInterfaceAndReferenceCounts) {
  Symbol g = global_scope(s_.session.get());
  // These are raw pointers, so each successful QueryInterface below adds a reference that the test
  // has to give back itself.
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(g->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(g->QueryInterface(IID_IDiaSymbol, reinterpret_cast<void**>(&b)), S_OK);
  // COM identity: asking for IUnknown must give the same pointer as the object's own base.
  EXPECT_EQ(a, static_cast<IUnknown*>(g.get()));
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(g->QueryInterface(IID_IDiaSession, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(g->QueryInterface(IID_IDiaSymbol, nullptr), E_POINTER);
  // g, a and b hold one reference each, so AddRef reports 4 and the Release after it 3. A
  // reference kept elsewhere in the engine and counted here would change these numbers.
  EXPECT_EQ(g->AddRef(), 4u);
  EXPECT_EQ(g->Release(), 3u);
  a->Release();
  b->Release();
  // the engine hands out one object per id while it lives
  Symbol again = global_scope(s_.session.get());
  EXPECT_EQ(again.get(), g.get());
}

// The engine keeps symbols a while after their last release: one asked for again, also
// after more were released than it keeps, answers as it did, and hands out symbols it refers
// to (which it reaches through its engine).
TEST_F(Com, SymbolsAskedForAgainAfterTheirLastRelease) {
  // Ids and names are copied out, not the symbols, so that every symbol of the walk is released at
  // the end of the block and the later lookups start from ids.
  std::vector<std::pair<DWORD, std::string>> seen;
  std::vector<DWORD> typed;
  {
    Symbol global = global_scope(s_.session.get());
    auto all = children(global.get());
    for (Symbol& compiland : all)
      for (Symbol& s : children(compiland.get())) {
        DWORD id = 0;
        ASSERT_EQ(s->get_symIndexId(&id), S_OK);
        seen.emplace_back(id, name(s.get()));
        // Remembers the symbols whose type could be fetched, since following that link again is
        // the part that needs the engine.
        if (symbol_of(s.get(), &IDiaSymbol::get_type)) typed.push_back(id);
      }
  }
  ASSERT_GT(seen.size(), 0u);
  ASSERT_GT(typed.size(), 0u);
  // The second round asks again for symbols that the first round has itself taken up and released.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [id, expected] : seen) {
      Symbol again = by_id(s_.session.get(), id);
      ASSERT_TRUE(again);
      EXPECT_EQ(name(again.get()), expected);
    }
    // The symbol from by_id is a temporary that lives to the end of the full expression, so the
    // raw pointer stays valid during the call.
    for (DWORD id : typed) EXPECT_TRUE(symbol_of(by_id(s_.session.get(), id).get(), &IDiaSymbol::get_type));
  }
  // A symbol still held when the session goes keeps the engine; its release then ends both.
  Symbol held = by_id(s_.session.get(), typed.front());
  // The fixture's session goes while held is still in use. Its type must remain reachable, and the
  // count may reach the baseline only after held is released too.
  s_ = Session();
  EXPECT_TRUE(symbol_of(held.get(), &IDiaSymbol::get_type));
  held = Symbol();
  EXPECT_EQ(zelk_dia_live_objects(), baseline_);
  s_ = open_pdb(fixture_pdb("pdb_cpp"));
}

// More symbols than the engine keeps, each asked for and released in turn, so that kept ones
// go and their room serves others: each answers the second time as the first, one kept,
// taken up and kept again is handed out and let go once, and nothing is left alive.
TEST(KeptSymbolObjects, AnswerAsBeforeOnceOthersTookTheirRoom) {
  // There is no fixture here, so the test takes its own baseline and compares after the block has
  // released the session.
  const long baseline = zelk_dia_live_objects();
  {
    Session s = open_pdb(env("ZELK_MSVC_FIXTURES") + "/WriteZipToSetup.pdb");
    ASSERT_TRUE(s);
    // What one lookup saw, as plain values. A symbol that is not found gives tag 0 and an empty
    // name, and a missing type gives 0, so absence can be compared as well.
    struct Seen {
      DWORD id;
      DWORD tag;
      std::string name;
      DWORD type;
    };
    // Both symbols are released on return, so each call is one complete round of asking and
    // letting go.
    auto look = [&](DWORD symbol_id) {
      Symbol symbol = by_id(s.session.get(), symbol_id);
      Symbol type = symbol ? symbol_of(symbol.get(), &IDiaSymbol::get_type) : Symbol();
      return Seen{symbol_id, symbol ? tag(symbol.get()) : 0, symbol ? name(symbol.get()) : "", type ? id(type.get()) : 0};
    };
    std::vector<DWORD> ids;
    {
      auto symbols = table<IDiaEnumSymbols>(s.session.get(), IID_IDiaEnumSymbols);
      ASSERT_TRUE(symbols);
      Symbol one;
      ULONG got = 0;
      while (symbols->Next(1, one.out(), &got) == S_OK && got == 1) {
        ids.push_back(id(one.get()));
        // The type's id is listed right after its symbol. Symbols can share a type, so an id may
        // occur more than once.
        if (Symbol type = symbol_of(one.get(), &IDiaSymbol::get_type)) ids.push_back(id(type.get()));
      }
    }
    // The list must hold more than 8192 ids; with a short one, kept symbols might not be pushed
    // out and the test would prove nothing.
    ASSERT_GT(ids.size(), 4u * 2048);
    // The first one kept, taken up and kept again before the others come by.
    const Seen first = look(ids.front());
    ASSERT_EQ(look(ids.front()).name, first.name);
    std::vector<Seen> before;
    // This first pass records the expected values and at the same time drives earlier symbols out.
    // The two rounds below then compare every id against it.
    for (DWORD i : ids) before.push_back(look(i));
    for (int round = 0; round < 2; ++round)
      for (const Seen& was : before) {
        // ASSERT stops at the first mismatch, which avoids thousands of repeated failures, and the
        // id is printed to find the symbol.
        const Seen now = look(was.id);
        ASSERT_EQ(now.tag, was.tag) << was.id;
        ASSERT_EQ(now.name, was.name) << was.id;
        ASSERT_EQ(now.type, was.type) << was.id;
      }
    EXPECT_EQ(look(ids.front()).name, first.name);
  }
  EXPECT_EQ(zelk_dia_live_objects(), baseline);
}

TEST_F(Com, EverythingReleasedAfterAWalk) {
  long before = zelk_dia_live_objects();
  {
    auto tables = table<IDiaEnumSymbols>(s_.session.get(), IID_IDiaEnumSymbols);
    for (Symbol& s : drain(tables.get())) {
      // The results here and in the next two lines are thrown away on purpose: the temporaries
      // release at once, and the test is about the count afterwards.
      children(s.get());
      symbol_of(s.get(), &IDiaSymbol::get_type);
      symbol_of(s.get(), &IDiaSymbol::get_lexicalParent);
    }
    auto files = table<IDiaEnumSourceFiles>(s_.session.get(), IID_IDiaEnumSourceFiles);
    for (auto& f : items_of<IDiaEnumSourceFiles, IDiaSourceFile>(files.get())) {
      ComPtr<IDiaEnumSymbols> compilands;
      ASSERT_EQ(f->get_compilands(compilands.out()), S_OK);
      for (Symbol& c : drain(compilands.get())) {
        ComPtr<IDiaEnumLineNumbers> lines;
        // Lines are asked for per pair of compiland and file, so each pair creates its own
        // enumerator, whose line objects then hand out further references.
        ASSERT_EQ(s_.session->findLines(c.get(), f.get(), lines.out()), S_OK);
        for (auto& l : items_of<IDiaEnumLineNumbers, IDiaLineNumber>(lines.get())) {
          Symbol comp;
          ComPtr<IDiaSourceFile> file;
          l->get_compiland(comp.out());
          l->get_sourceFile(file.out());
        }
      }
    }
  }
  // Compared after the block, when the tables, files and lines are gone but the session is still
  // open; the walk must leave nothing attached to it.
  EXPECT_EQ(zelk_dia_live_objects(), before);
}

TEST_F(Com, EnumeratorProtocol) {
  ComPtr<IDiaEnumSymbols> e;
  ASSERT_EQ(global_scope(s_.session.get())->findChildren(SymTagCompiland, nullptr, nsNone, e.out()), S_OK);
  LONG count = 0;
  ASSERT_EQ(e->get_Count(&count), S_OK);
  ASSERT_EQ(count, 3);
  IDiaSymbol* items[4] = {};
  // Starts at a value no call here can return, so a count that was not written would show.
  ULONG fetched = 99;
  // Of the three compilands this takes two and leaves the position at 2, which is where the clone
  // is made.
  EXPECT_EQ(e->Next(2, items, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  ComPtr<IDiaEnumSymbols> clone;
  ASSERT_EQ(e->Clone(clone.out()), S_OK);
  EXPECT_EQ(e->Next(4, items + 2, &fetched), S_FALSE);  // fewer left than asked
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(e->Next(1, items + 3, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // Two items came from the first Next and one from the second, each with a reference owned by the
  // caller. The fourth slot was never filled, so the loop stops at 3.
  for (int i = 0; i < 3; ++i) items[i]->Release();
  IDiaSymbol* third = nullptr;
  // The original is at its end by now. A null count is accepted because one item is asked for, and
  // S_OK already says that it was delivered.
  EXPECT_EQ(clone->Next(1, &third, nullptr), S_OK);  // the clone kept its own position
  EXPECT_EQ(name(third).find("* Linker *"), 0u);
  third->Release();
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(2), S_OK);
  // After the reset and the first skip one item is left, so skipping two more runs into the end
  // and says so.
  EXPECT_EQ(e->Skip(2), S_FALSE);
  Symbol item;
  // Item counts from 0 and ignores the current position: 2 is the last of the three and 3 is out
  // of range.
  EXPECT_EQ(e->Item(2, item.out()), S_OK);
  EXPECT_TRUE(FAILED(e->Item(3, item.out())));
  EXPECT_EQ(e->Next(2, items, nullptr), E_POINTER);  // more than one needs a count
}

TEST_F(Com, Tables) {
  ComPtr<IDiaEnumTables> tables;
  ASSERT_EQ(s_.session->getEnumTables(tables.out()), S_OK);
  LONG count = 0;
  ASSERT_EQ(tables->get_Count(&count), S_OK);
  EXPECT_EQ(count, 7);
  // each typed enumerator is answered by exactly one table
  const IID* kinds[] = {&IID_IDiaEnumSymbols,       &IID_IDiaEnumSourceFiles, &IID_IDiaEnumLineNumbers,
                        &IID_IDiaEnumSectionContribs, &IID_IDiaEnumSegments,    &IID_IDiaEnumInjectedSources,
                        &IID_IDiaEnumFrameData};
  for (const IID* iid : kinds) {
    int answered = 0;
    // The previous pass ran the enumerator to its end; without the reset every later kind would
    // count 0.
    tables->Reset();
    ComPtr<IDiaTable> t;
    ULONG got = 0;
    while (tables->Next(1, t.out(), &got) == S_OK && got == 1) {
      ComPtr<IUnknown> e;
      // A table answers QueryInterface for the enumerator type it holds, so asking all of them and
      // counting the successes shows whether two tables claim the same one.
      if (t->QueryInterface(*iid, reinterpret_cast<void**>(e.out())) == S_OK) ++answered;
    }
    EXPECT_EQ(answered, 1);
  }
  auto item = [&](VARIANT v, ComPtr<IDiaTable>& t) { return tables->Item(v, t.out()); };
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // The variant owns this string. It is freed below before the field is given the second name,
  // since the assignment alone would lose it.
  v.bstrVal = SysAllocString(u"FrameData");
  ComPtr<IDiaTable> frames;
  ASSERT_EQ(item(v, frames), S_OK);
  BSTR n = nullptr;
  ASSERT_EQ(frames->get_name(&n), S_OK);
  EXPECT_EQ(narrow(n), "FrameData");
  SysFreeString(n);
  SysFreeString(v.bstrVal);
  v.bstrVal = SysAllocString(u"NoSuchTable");
  ComPtr<IDiaTable> none;
  EXPECT_EQ(item(v, none), E_INVALIDARG);
  // Frees the second string and empties the variant, so that the numeric types set next do not
  // leave a string behind.
  VariantClear(&v);
  v.vt = VT_I4;
  v.lVal = 0;
  EXPECT_EQ(item(v, none), S_OK);
  // Indexes count from 0, so with 7 tables the value 7 is the first one out of range.
  v.lVal = count;
  EXPECT_EQ(item(v, none), E_INVALIDARG);
  // The value 0 was a valid index as VT_I4; as a floating-point variant it is refused for its
  // type.
  v.vt = VT_R8;
  v.dblVal = 0;
  EXPECT_EQ(item(v, none), E_INVALIDARG);
}

TEST_F(Com, ChildrenLookups) {
  Symbol point = find(s_.session.get(), SymTagUDT, "Point");
  ComPtr<IDiaEnumSymbols> e;
  // no match: S_FALSE with an empty enumerator
  ASSERT_EQ(point->findChildren(SymTagFunction, nullptr, nsNone, e.out()), S_FALSE);
  LONG count = -1;
  ASSERT_TRUE(e);
  EXPECT_EQ(e->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  // The member matches "X" when case is ignored and not otherwise, so its name must differ from
  // the pattern in case alone.
  EXPECT_EQ(children(point.get(), SymTagData, u"X", nsfCaseInsensitive).size(), 1u);
  EXPECT_EQ(children(point.get(), SymTagData, u"X", nsfCaseSensitive).size(), 0u);
  Symbol g = global_scope(s_.session.get());
  // Despite the flag's name these are wildcards: * stands for any run of characters and ? for
  // exactly one, which narrows three matches to one.
  EXPECT_EQ(children(g.get(), SymTagFunction, u"add_*", nsfRegularExpression).size(), 3u);
  EXPECT_EQ(children(g.get(), SymTagFunction, u"add_?decl", nsfRegularExpression).size(), 1u);
  // the session's form: with no parent, the global scope for Exe or Null, an error otherwise
  ComPtr<IDiaEnumSymbols> top;
  ASSERT_EQ(s_.session->findChildren(nullptr, SymTagExe, nullptr, nsNone, top.out()), S_OK);
  auto found = drain(top.get());
  ASSERT_EQ(found.size(), 1u);
  // The pointers are equal, not just the ids, because the engine shares one object per symbol
  // while it is alive.
  EXPECT_EQ(found[0].get(), g.get());
  EXPECT_TRUE(FAILED(s_.session->findChildren(nullptr, SymTagUDT, nullptr, nsNone, top.out())));
  // With no match the session's form returns S_OK and an empty enumerator, where the symbol's own
  // findChildren above returned S_FALSE.
  ASSERT_EQ(s_.session->findChildren(point.get(), SymTagFunction, nullptr, nsNone, top.out()), S_OK);
  EXPECT_TRUE(drain(top.get()).empty());
  EXPECT_EQ(point->findChildren(static_cast<enum SymTagEnum>(999), nullptr, nsNone, e.out()), E_INVALIDARG);
}

TEST_F(Com, SymbolById) {
  Symbol s;
  EXPECT_TRUE(FAILED(s_.session->symbolById(0, s.out())));
  EXPECT_FALSE(s);
  EXPECT_TRUE(FAILED(s_.session->symbolById(0xFFFFFFF0u, s.out())));
  EXPECT_TRUE(FAILED(s_.session->symbolById(0x00FFFFFFu, s.out())));  // no such type index
  // Simple types have no record of their own to look up; 0x74 is the index of int and is used
  // directly as the symbol's id.
  EXPECT_EQ(s_.session->symbolById(0x74, s.out()), S_OK);  // a simple type is its own index
  EXPECT_EQ(dword(s.get(), &IDiaSymbol::get_baseType), static_cast<DWORD>(btInt));
  EXPECT_EQ(s_.session->symbolById(0x74, nullptr), E_POINTER);
}

TEST_F(Com, FrameData) {
  auto frames = table<IDiaEnumFrameData>(s_.session.get(), IID_IDiaEnumFrameData);
  ASSERT_TRUE(frames);
  Symbol f = find(s_.session.get(), SymTagFunction, "count_chars");
  // The optional is dereferenced without a check, so this relies on the function having an address
  // in the fixture.
  DWORD start = *dword(f.get(), &IDiaSymbol::get_relativeVirtualAddress);
  ULONGLONG length = *qword(f.get(), &IDiaSymbol::get_length);
  ComPtr<IDiaFrameData> fd;
  // At the function's first byte the record found covers the function as a whole: same start, same
  // length and the function-start flag set.
  ASSERT_EQ(frames->frameByRVA(start, fd.out()), S_OK);
  DWORD rva = 0, block = 0, params = 0;
  fd->get_relativeVirtualAddress(&rva);
  fd->get_lengthBlock(&block);
  fd->get_lengthParams(&params);
  EXPECT_EQ(rva, start);
  EXPECT_EQ(block, length);
  EXPECT_EQ(params, 8u);
  DWORD locals = 99;
  // The call has to succeed, but the value is not compared.
  EXPECT_EQ(fd->get_lengthLocals(&locals), S_OK);
  BOOL start_flag = FALSE;
  EXPECT_EQ(fd->get_functionStart(&start_flag), S_OK);
  EXPECT_TRUE(start_flag);
  DWORD type = 0;
  fd->get_type(&type);
  EXPECT_EQ(type, static_cast<DWORD>(FrameTypeFrameData));
  BSTR program = nullptr;
  EXPECT_EQ(fd->get_program(&program), S_OK);
  EXPECT_FALSE(narrow(program).empty());
  SysFreeString(program);
  // inside the function: the innermost record, whose parent is the function's
  ASSERT_EQ(frames->frameByRVA(start + 5, fd.out()), S_OK);
  ComPtr<IDiaFrameData> parent;
  // An inner record has to lead back to another one, so success here shows that the lookup 5 bytes
  // in did not simply return the outermost record.
  EXPECT_EQ(fd->get_functionParent(parent.out()), S_OK);
  // fd still held a record from the lookup above, so the check after this also shows that a miss
  // clears the pointer.
  EXPECT_EQ(frames->frameByRVA(0, fd.out()), S_FALSE);
  EXPECT_FALSE(fd);
}

TEST_F(Com, SourceFilesAndLines) {
  auto files = table<IDiaEnumSourceFiles>(s_.session.get(), IID_IDiaEnumSourceFiles);
  ComPtr<IDiaSourceFile> types_h;
  for (auto& f : items_of<IDiaEnumSourceFiles, IDiaSourceFile>(files.get())) {
    BSTR n = nullptr;
    f->get_fileName(&n);
    // The path is matched by its ending because the directories before it depend on where the
    // fixture was built.
    if (narrow(n).ends_with("pdb_cpp/types.h")) types_h = f;
    SysFreeString(n);
  }
  ASSERT_TRUE(types_h);
  DWORD kind = 0, size = 0;
  EXPECT_EQ(types_h->get_checksumType(&kind), S_OK);
  EXPECT_EQ(kind, static_cast<DWORD>(CHKSUM_TYPE_MD5));
  // With no buffer the call just reports the size needed, 16 bytes for MD5. The 4-byte buffer
  // below must then be refused and not filled with part of the checksum.
  ASSERT_EQ(types_h->get_checksum(0, &size, nullptr), S_OK);
  EXPECT_EQ(size, 16u);
  BYTE small[4];
  EXPECT_TRUE(FAILED(types_h->get_checksum(sizeof small, &size, small)));
  ComPtr<IDiaEnumSymbols> compilands;
  ASSERT_EQ(types_h->get_compilands(compilands.out()), S_OK);
  auto cs = drain(compilands.get());
  ASSERT_EQ(cs.size(), 1u);  // only main.cpp has code from the header
  EXPECT_TRUE(name(cs[0].get()).ends_with("main.cpp.obj"));
  ComPtr<IDiaEnumLineNumbers> lines;
  ASSERT_EQ(s_.session->findLines(cs[0].get(), types_h.get(), lines.out()), S_OK);
  auto list = items_of<IDiaEnumLineNumbers, IDiaLineNumber>(lines.get());
  ASSERT_FALSE(list.empty());
  // a line runs to the next entry; the last one of a block to the block's end
  Symbol method = find(s_.session.get(), SymTagFunction, "Derived::method");
  DWORD start = *dword(method.get(), &IDiaSymbol::get_relativeVirtualAddress);
  ComPtr<IDiaEnumLineNumbers> in_method;
  // The range is exactly the method's own, from its start address over its length, so entries of
  // neighbouring functions stay out of the sum.
  ASSERT_EQ(s_.session->findLinesByRVA(start, static_cast<DWORD>(*qword(method.get(), &IDiaSymbol::get_length)),
                                       in_method.out()),
            S_OK);
  DWORD total = 0;
  for (auto& l : items_of<IDiaEnumLineNumbers, IDiaLineNumber>(in_method.get())) {
    DWORD len = 0;
    l->get_length(&len);
    total += len;
  }
  // The lengths add up to the method's length when the entries cover it without a gap or an
  // overlap. A last line that did not run to the end of its block would make the sum too small.
  EXPECT_EQ(total, *qword(method.get(), &IDiaSymbol::get_length));
  DWORD column = 99;
  EXPECT_EQ(list[0]->get_columnNumber(&column), S_OK);  // no column records: 0
  EXPECT_EQ(column, 0u);
}

}  // namespace
}  // namespace zelk::test
