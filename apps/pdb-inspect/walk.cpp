/*
 * Opens a PDB and exercises the engine by calling its getters, keeping only counts of what came
 * back. A walk sets a load address, queues the global scope, reads the table rows, and then
 * empties the queue; each symbol visited adds its children and the symbols its properties name.
 * The set of seen ids lets an id into the queue once, which makes the walk end on circular
 * references, and also enforces the symbol limit. Values read are dropped at once, and strings and
 * interfaces are released on the spot, so memory grows mainly with the ids.
 */
#include "walk.h"

#include <deque>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zelk::inspect {
namespace {

// The ids met so far, as bits in pages of 64K ids: a large PDB has millions of symbols, and a
// hash set of them would outweigh the engine being measured.
class IdSet {
 public:
  // True when the id is new.
  bool insert(DWORD id) {
    // The upper 16 bits choose the page, the rest a word and a bit. Id 0x12345 is in page 1 at
    // position 0x2345 = 9029, which is word 141, bit 5. A page is created empty on first use and
    // then sized to 1024 zeroed words.
    std::vector<uint64_t>& page = pages_[id >> 16];
    if (page.empty()) page.resize((1u << 16) / 64);
    uint64_t& word = page[(id & 0xFFFF) / 64];
    uint64_t bit = uint64_t{1} << (id % 64);
    if (word & bit) return false;
    word |= bit;
    // Counted on insertion, so the limit checks need not count bits.
    ++size_;
    return true;
  }
  size_t size() const { return size_; }

 private:
  std::unordered_map<DWORD, std::vector<uint64_t>> pages_;
  size_t size_ = 0;
};

// walk_session() fills this by position, so the order of the fields must match the initialiser
// there. The session is borrowed: it is neither retained nor released here.
struct Walker {
  IDiaSession* session;
  size_t limit;
  WalkStats stats;
  IdSet seen;
  std::deque<DWORD> pending;

  // S_FALSE, the usual answer for a property a symbol does not have, counts as neither an answer
  // nor a failure.
  void note(HRESULT hr) {
    if (hr == S_OK) ++stats.answers;
    else if (FAILED(hr)) ++stats.failures;
  }
  void queue(DWORD id) {
    // Id 0 is taken as no symbol. The limit is tested before the insert, so an id that is turned
    // away is not marked as seen. What counts is ids queued, not visited: with a limit of 2, the
    // third new id is dropped even if nothing has been visited yet.
    if (id != 0 && seen.size() < limit && seen.insert(id)) pending.push_back(id);
  }

  // Every getter of a symbol; symbol-valued ones queue the symbol they name.
  void getters(IDiaSymbol* s) {
#define WALK_GETTER(bit, name, type) read(s, &IDiaSymbol::get_##name);
    ZELK_DIA_SYMBOL_PROPERTIES(WALK_GETTER)
#undef WALK_GETTER
    DWORD size = 0;
    // This getter takes a buffer and so does not fit read(); only its size is asked for.
    note(s->get_dataBytes(0, &size, nullptr));
  }
  // Serves the plain value types. The overloads below win over the template for strings, variants
  // and symbols, whose results own something that must be released.
  template <typename T>
  void read(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(T*)) {
    T v{};
    note((s->*get)(&v));
  }
  void read(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(BSTR*)) {
    BSTR v = nullptr;
    note((s->*get)(&v));
    SysFreeString(v);
  }
  void read(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(VARIANT*)) {
    VARIANT v;
    VariantInit(&v);
    note((s->*get)(&v));
    VariantClear(&v);
  }
  void read(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(IDiaSymbol**)) {
    Held<IDiaSymbol> t;
    HRESULT hr = (s->*get)(t.out());
    note(hr);
    DWORD id = 0;
    // The symbol is only queued and is opened again later by its id, so long chains of types do
    // not deepen the call stack.
    if (hr == S_OK && t.p && t->get_symIndexId(&id) == S_OK) queue(id);
  }

  // Visits one queued id. An id that cannot be opened is noted but not counted as a symbol.
  void symbol(DWORD id) {
    Held<IDiaSymbol> s;
    HRESULT hr = session->symbolById(id, s.out());
    if (hr != S_OK) {
      note(hr);
      return;
    }
    ++stats.symbols;
    getters(s.p);
    Held<IDiaEnumSymbols> children;
    hr = s->findChildren(SymTagNull, nullptr, nsNone, children.out());
    if (FAILED(hr)) ++stats.failures;
    if (children.p) {
      LONG count = 0;
      note(children->get_Count(&count));
      IDiaSymbol* c = nullptr;
      ULONG got = 0;
      // past the symbol limit the walk stops reading more children as well
      while (seen.size() < limit && children->Next(1, &c, &got) == S_OK && got == 1) {
        DWORD cid = 0;
        c->get_symIndexId(&cid);
        c->Release();
        // Counts each child enumerated, including those whose ids were already seen, so this can
        // exceed the number of symbols.
        ++stats.children;
        queue(cid);
      }
    }
    DWORD tag = 0, rva = 0;
    // Only functions and blocks that have an address are used for lookups.
    if (s->get_symTag(&tag) == S_OK && (tag == SymTagFunction || tag == SymTagBlock) &&
        s->get_relativeVirtualAddress(&rva) == S_OK) {
      // Looks the same address up under several tags, SymTagNull meaning any. Finding nothing is a
      // normal outcome, so only failure codes are counted.
      for (enum SymTagEnum t : {SymTagBlock, SymTagFunction, SymTagNull, SymTagData, SymTagPublicSymbol}) {
        Held<IDiaSymbol> found;
        HRESULT r = session->findSymbolByRVA(rva, t, found.out());
        if (FAILED(r)) ++stats.failures;
      }
    }
  }

  template <typename EnumIface, typename Elem, typename F>
  void table_items(IDiaTable* table, const IID& iid, F&& each) {
    Held<EnumIface> e;
    // Each table is tried against every kind of row, so a refusal here is expected and is not
    // noted.
    if (table->QueryInterface(iid, reinterpret_cast<void**>(e.out())) != S_OK) return;
    LONG count = 0;
    note(e->get_Count(&count));
    Elem* item = nullptr;
    ULONG got = 0;
    while (e->Next(1, &item, &got) == S_OK && got == 1) {
      each(item);
      item->Release();
    }
  }

  void tables() {
    Held<IDiaEnumTables> tables;
    HRESULT hr = session->getEnumTables(tables.out());
    if (hr != S_OK) {
      note(hr);
      return;
    }
    IDiaTable* table = nullptr;
    ULONG got = 0;
    while (tables->Next(1, &table, &got) == S_OK && got == 1) {
      // Rows of symbol tables are only queued; run() reads them later, once each, together with
      // the other symbols.
      table_items<IDiaEnumSymbols, IDiaSymbol>(table, IID_IDiaEnumSymbols, [&](IDiaSymbol* s) {
        DWORD id = 0;
        if (s->get_symIndexId(&id) == S_OK) queue(id);
      });
      table_items<IDiaEnumSourceFiles, IDiaSourceFile>(table, IID_IDiaEnumSourceFiles, [&](IDiaSourceFile* f) { file(f); });
      table_items<IDiaEnumLineNumbers, IDiaLineNumber>(table, IID_IDiaEnumLineNumbers, [&](IDiaLineNumber* l) { line(l); });
      table_items<IDiaEnumFrameData, IDiaFrameData>(table, IID_IDiaEnumFrameData, [&](IDiaFrameData* f) { frame(f); });
      table_items<IDiaEnumSegments, IDiaSegment>(table, IID_IDiaEnumSegments, [&](IDiaSegment* s) {
        // These are scratch variables: only the result codes matter, and each call overwrites the
        // value before.
        DWORD d;
        BOOL b;
        ULONGLONG q;
        note(s->get_frame(&d)), note(s->get_offset(&d)), note(s->get_length(&d));
        note(s->get_read(&b)), note(s->get_write(&b)), note(s->get_execute(&b));
        note(s->get_addressSection(&d)), note(s->get_relativeVirtualAddress(&d)), note(s->get_virtualAddress(&q));
      });
      table_items<IDiaEnumSectionContribs, IDiaSectionContrib>(table, IID_IDiaEnumSectionContribs, [&](IDiaSectionContrib* c) {
        DWORD d;
        BOOL b;
        ULONGLONG q;
        Held<IDiaSymbol> compiland;
        note(c->get_compiland(compiland.out()));
        note(c->get_addressSection(&d)), note(c->get_addressOffset(&d)), note(c->get_relativeVirtualAddress(&d));
        note(c->get_virtualAddress(&q)), note(c->get_length(&d)), note(c->get_code(&b)), note(c->get_read(&b));
        note(c->get_dataCrc(&d)), note(c->get_compilandId(&d));
      });
      table_items<IDiaEnumInjectedSources, IDiaInjectedSource>(table, IID_IDiaEnumInjectedSources, [&](IDiaInjectedSource* i) {
        DWORD d, size = 0;
        ULONGLONG q;
        BSTR b = nullptr;
        note(i->get_crc(&d)), note(i->get_length(&q));
        note(i->get_filename(&b));
        SysFreeString(b);
        note(i->get_source(0, &size, nullptr));
      });
      table->Release();
    }
  }

  void file(IDiaSourceFile* f) {
    ++stats.files;
    DWORD d, size = 0;
    BSTR name = nullptr;
    note(f->get_uniqueId(&d));
    note(f->get_fileName(&name));
    SysFreeString(name);
    note(f->get_checksumType(&d));
    note(f->get_checksum(0, &size, nullptr));
    // Keeps the buffer below 64 KiB whatever size the file reports.
    if (size && size < (1u << 16)) {
      std::vector<BYTE> bytes(size);
      note(f->get_checksum(size, &size, bytes.data()));
    }
    Held<IDiaEnumSymbols> compilands;
    if (f->get_compilands(compilands.out()) != S_OK) return;
    IDiaSymbol* c = nullptr;
    ULONG got = 0;
    while (compilands->Next(1, &c, &got) == S_OK && got == 1) {
      Held<IDiaEnumLineNumbers> lines;
      // Line records found here go through line() just like those of the line table, so a record
      // reached both ways is counted twice in stats.lines.
      HRESULT hr = session->findLines(c, f, lines.out());
      if (FAILED(hr)) ++stats.failures;
      if (lines.p) {
        IDiaLineNumber* l = nullptr;
        ULONG n = 0;
        while (lines->Next(1, &l, &n) == S_OK && n == 1) {
          line(l);
          l->Release();
        }
      }
      c->Release();
    }
  }

  void line(IDiaLineNumber* l) {
    ++stats.lines;
    DWORD d;
    BOOL b;
    ULONGLONG q;
    Held<IDiaSymbol> compiland;
    Held<IDiaSourceFile> file;
    note(l->get_compiland(compiland.out()));
    note(l->get_sourceFile(file.out()));
    note(l->get_lineNumber(&d)), note(l->get_lineNumberEnd(&d)), note(l->get_columnNumber(&d));
    note(l->get_columnNumberEnd(&d)), note(l->get_addressSection(&d)), note(l->get_addressOffset(&d));
    note(l->get_relativeVirtualAddress(&d)), note(l->get_virtualAddress(&q)), note(l->get_length(&d));
    note(l->get_sourceFileId(&d)), note(l->get_statement(&b)), note(l->get_compilandId(&d));
  }

  void frame(IDiaFrameData* f) {
    ++stats.frames;
    DWORD d;
    BOOL b;
    ULONGLONG q;
    BSTR program = nullptr;
    note(f->get_addressSection(&d)), note(f->get_addressOffset(&d)), note(f->get_relativeVirtualAddress(&d));
    note(f->get_virtualAddress(&q)), note(f->get_lengthBlock(&d)), note(f->get_lengthLocals(&d));
    note(f->get_lengthParams(&d)), note(f->get_maxStack(&d)), note(f->get_lengthProlog(&d));
    note(f->get_lengthSavedRegisters(&d));
    note(f->get_program(&program));
    SysFreeString(program);
    note(f->get_systemExceptionHandling(&b)), note(f->get_cplusplusExceptionHandling(&b));
    note(f->get_functionStart(&b)), note(f->get_allocatesBasePointer(&b)), note(f->get_type(&d));
    Held<IDiaFrameData> parent;
    note(f->get_functionParent(parent.out()));
  }

  void run() {
    ULONGLONG base = 0;
    note(session->get_loadAddress(&base));
    // Set before any symbol or row is read, so the virtual address getters work from a base that
    // is not zero.
    note(session->put_loadAddress(0x400000));
    {
      Held<IDiaSymbol> global;
      HRESULT hr = session->get_globalScope(global.out());
      note(hr);
      DWORD id = 0;
      if (hr == S_OK && global->get_symIndexId(&id) == S_OK) queue(id);
    }
    // Runs before the queue is emptied, so under a limit the symbols from tables take places ahead
    // of children and referenced types; the global scope was queued first.
    tables();
    // symbol() appends while this loop runs. Taking from the front visits symbols in the order
    // they were found.
    while (!pending.empty()) {
      DWORD id = pending.front();
      pending.pop_front();
      symbol(id);
    }
  }
};

}  // namespace

WalkStats walk_session(IDiaSession* session, size_t symbol_limit) {
  Walker w{session, symbol_limit, {}, {}, {}};
  w.run();
  return w.stats;
}

HRESULT open_session(const char16_t* path, bool executable, Held<IDiaDataSource>& source,
                     Held<IDiaSession>& session, const char*& step) {
  // step is set before each call, so on failure it names the right one. After success it still
  // says "openSession", so it means something only together with a failed result.
  step = "CoCreateInstance";
  HRESULT hr = CoCreateInstance(CLSID_DiaSource, nullptr, CLSCTX_INPROC_SERVER, IID_IDiaDataSource,
                                reinterpret_cast<void**>(source.out()));
  if (hr != S_OK) return hr;
  step = executable ? "loadDataForExe" : "loadDataFromPdb";
  hr = executable ? source->loadDataForExe(path, nullptr, nullptr) : source->loadDataFromPdb(path);
  if (hr != S_OK) return hr;
  step = "openSession";
  return source->openSession(session.out());
}

WalkStats walk_file(const char16_t* path, bool executable, HRESULT& hr, size_t symbol_limit) {
  Held<IDiaDataSource> source;
  // Declared after source and therefore released before it. When opening fails, the statistics
  // returned are all zero and hr tells why.
  Held<IDiaSession> session;
  const char* step = nullptr;
  hr = open_session(path, executable, source, session, step);
  if (hr != S_OK) return {};
  return walk_session(session.p, symbol_limit);
}

}  // namespace zelk::inspect
