// pdb-inspect: the DIA engine's view of a PDB, as text or JSON. Every symbol reachable from
// the global scope and the tables, once each in id order, with every property that answers
// S_OK, its children, and the tables (source files, lines, frame data, segments, section
// contributions). For people who debug an import and for the tests.
//
//   pdb-inspect [--json] [--load-address N] [--no-symbols] [--no-lines] FILE.pdb|FILE.exe
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dia/dia_interfaces.h"
#include "walk.h"

namespace {

// The defaults dump everything with the load address at 0. A path that is still empty after
// parsing means that no file was named, and main() answers with the usage text.
struct Options {
  bool json = false;
  bool symbols = true;
  bool lines = true;
  ULONGLONG load_address = 0;
  std::string path;
};

using zelk::inspect::Held;

// Turns n UTF-16 units into UTF-8, taking the length from the caller, so zeros inside the string
// are kept.
std::string utf8(const char16_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      // Joins a surrogate pair into one code point and skips its second half. D83D DE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which then takes the four-byte branch below.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    else if (c < 0x10000)
      out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    else
      out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return out;
}

// Takes ownership of b: the text is copied out first, then the BSTR is freed, so the caller must
// not touch it again. Null gives an empty string, and SysFreeString accepts null.
std::string take(BSTR b) {
  std::string s = b ? utf8(b, SysStringLen(b)) : std::string();
  SysFreeString(b);
  return s;
}

std::u16string wide(const std::string& s) {
  std::u16string out;
  // The loop variable is unsigned so that a byte such as 0xE9 becomes 0x00E9; a signed char would
  // be sign-extended to 0xFFE9.
  for (unsigned char c : s) out += static_cast<char16_t>(c);  // paths: bytes as Latin-1 is enough here
  return out;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  // With a signed char, the bytes of a multi-byte UTF-8 character would be negative, fall under
  // the 0x20 test and be escaped as control characters.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%" PRIX64, v);
  return buf;
}

// One property as text; empty when the getter did not answer S_OK.
struct Value {
  bool present = false;
  std::string text;
  // Decides the JSON form: true sends the text through quoted(), false prints it bare, so it has
  // to be set for any text that is not a plain number.
  bool is_string = false;
  uint32_t symbol = 0;  // an id to visit
};

// The read() overloads differ only in the getter's out parameter, so the compiler picks the
// conversion from the type of the member pointer. Here and in the next two, v is read only after
// S_OK, which is why it can start uninitialised.
Value read(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(DWORD*)) {
  DWORD v;
  if ((s->*get)(&v) != S_OK) return {};
  return {true, std::to_string(v)};
}
Value read(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(LONG*)) {
  LONG v;
  if ((s->*get)(&v) != S_OK) return {};
  return {true, std::to_string(v)};
}
Value read(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(ULONGLONG*)) {
  ULONGLONG v;
  if ((s->*get)(&v) != S_OK) return {};
  return {true, std::to_string(v)};
}
Value read(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(BSTR*)) {
  BSTR v = nullptr;
  if ((s->*get)(&v) != S_OK) {
    // A getter that did not answer S_OK may still have stored a string, so v starts as null and is
    // freed on this path too.
    SysFreeString(v);
    return {};
  }
  Value r{true, take(v)};
  r.is_string = true;
  return r;
}
// Prints the value followed by its variant type, so that equal numbers of different widths can be
// told apart: a VT_I4 holding 5 reads "5 (vt 3)".
Value read(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(VARIANT*)) {
  VARIANT v;
  VariantInit(&v);
  if ((s->*get)(&v) != S_OK) return {};
  std::string t;
  switch (v.vt) {
    case VT_I1: t = std::to_string(static_cast<int>(v.cVal)); break;
    case VT_UI1: t = std::to_string(v.bVal); break;
    case VT_I2: t = std::to_string(v.iVal); break;
    case VT_UI2: t = std::to_string(v.uiVal); break;
    case VT_I4: case VT_INT: t = std::to_string(v.lVal); break;
    case VT_UI4: case VT_UINT: t = std::to_string(v.ulVal); break;
    case VT_I8: t = std::to_string(v.llVal); break;
    case VT_UI8: t = std::to_string(v.ullVal); break;
    // A type with no case above shows only its number, so a new kind of constant still appears in
    // the dump instead of vanishing.
    default: t = "vt" + std::to_string(v.vt); break;
  }
  t += " (vt " + std::to_string(v.vt) + ")";
  VariantClear(&v);
  Value r{true, t};
  // The added "(vt N)" means the text is no longer a JSON number, so it must be quoted.
  r.is_string = true;
  return r;
}
// Formats the GUID in the registry style, 38 characters with the braces, which fits the buffer
// with its terminator.
Value read(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(GUID*)) {
  GUID g;
  if ((s->*get)(&g) != S_OK) return {};
  char buf[48];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  Value r{true, buf};
  r.is_string = true;
  return r;
}
// Keeps only the id of the symbol the property names; Held releases the interface on return. The
// hex text serves the text output, while JSON prints the symbol field in decimal, the same form as
// the "id" keys.
Value read(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(IDiaSymbol**)) {
  Held<IDiaSymbol> t;
  if ((s->*get)(t.out()) != S_OK || !t.p) return {};
  DWORD id = 0;
  t->get_symIndexId(&id);
  Value r{true, hex(id)};
  r.symbol = id;
  return r;
}

struct SymbolDump {
  std::vector<std::pair<std::string, Value>> props;
  std::vector<uint32_t> children;
};

// Collects what one symbol answers and adds each id it mentions, from properties and children
// alike, to more. It visits none of them itself: main() decides what to follow, so deep or
// circular references cause no recursion.
SymbolDump dump_symbol(IDiaSymbol* s, std::set<uint32_t>& more) {
  SymbolDump d;
// The property list calls this macro once per getter. The name gives both the member to call and
// the label printed, and a property added to the list is dumped without a change here, provided a
// read() overload takes its type.
#define PDB_INSPECT_PROP(bit, name, type)                            \
  {                                                                  \
    Value v = read(s, &IDiaSymbol::get_##name);                      \
    if (v.present) {                                                 \
      if (v.symbol) more.insert(v.symbol);                           \
      d.props.emplace_back(#name, v);                                \
    }                                                                \
  }
  ZELK_DIA_SYMBOL_PROPERTIES(PDB_INSPECT_PROP)
#undef PDB_INSPECT_PROP
  Held<IDiaEnumSymbols> children;
  // SymTagNull, no name and nsNone together mean no filter, so children of every tag are returned.
  if (SUCCEEDED(s->findChildren(SymTagNull, nullptr, nsNone, children.out())) && children.p) {
    IDiaSymbol* c = nullptr;
    ULONG got = 0;
    while (children->Next(1, &c, &got) == S_OK && got == 1) {
      DWORD id = 0;
      c->get_symIndexId(&id);
      // The id has been copied out by now, so the child can be released before the id is stored.
      c->Release();
      d.children.push_back(id);
      more.insert(id);
    }
  }
  return d;
}

// Calls f on each row of the tables that support the interface iid. Enum must be the interface
// that iid identifies, because the pointer is cast without a check. f only borrows the item, which
// is released right after the call, so f must copy whatever it wants to keep.
template <typename Enum, typename Elem, typename F>
void each(IDiaEnumTables* tables, const IID& iid, F&& f) {
  // All sections of the dump share one table enumerator, and the previous call left it at its end;
  // without the reset, later sections would come out empty.
  tables->Reset();
  IDiaTable* table = nullptr;
  ULONG got = 0;
  while (tables->Next(1, &table, &got) == S_OK && got == 1) {
    Held<Enum> e;
    // The query doubles as the test for the kind of table: one that does not offer this interface
    // is passed over.
    if (table->QueryInterface(iid, reinterpret_cast<void**>(e.out())) == S_OK) {
      Elem* item = nullptr;
      ULONG n = 0;
      while (e->Next(1, &item, &n) == S_OK && n == 1) {
        f(item);
        item->Release();
      }
    }
    table->Release();
  }
}

// Returns the exit code as well, so that main() can report and leave in one statement; usage()
// does the same with 2, which tells a bad command line from a failed call.
int fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "pdb-inspect: %s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
  return 1;
}

int usage() {
  std::fprintf(stderr, "usage: pdb-inspect [--json] [--load-address N] [--no-symbols] [--no-lines] FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // When --load-address comes last, without a value, it falls through to the test for a leading
  // dash and ends in the usage text. Base 0 lets the number be decimal or 0x hex. If several files
  // are named, the last one counts.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--json")) o.json = true;
    else if (!std::strcmp(argv[i], "--no-symbols")) o.symbols = false;
    else if (!std::strcmp(argv[i], "--no-lines")) o.lines = false;
    else if (!std::strcmp(argv[i], "--load-address") && i + 1 < argc) o.load_address = std::strtoull(argv[++i], nullptr, 0);
    else if (argv[i][0] == '-') return usage();
    else o.path = argv[i];
  }
  if (o.path.empty()) return usage();
  CoInitialize(nullptr);
  int rc = 0;
  {
    std::u16string path = wide(o.path);
    // The extension alone decides how the file is opened: .pdb or .PDB after at least one other
    // character is loaded directly, and any other name is treated as an executable whose PDB must
    // be located.
    bool is_pdb = o.path.size() > 4 && (o.path.compare(o.path.size() - 4, 4, ".pdb") == 0 ||
                                        o.path.compare(o.path.size() - 4, 4, ".PDB") == 0);
    Held<IDiaDataSource> source;
    Held<IDiaSession> session;
    const char* step = nullptr;
    HRESULT hr = zelk::inspect::open_session(path.c_str(), !is_pdb, source, session, step);
    if (hr != S_OK) {
      BSTR why = nullptr;
      // source is null when creating the data source was the step that failed, so it is tested
      // before it is asked for the engine's own explanation.
      if (source.p && source->get_lastError(&why) == S_OK) std::fprintf(stderr, "pdb-inspect: %s\n", take(why).c_str());
      return fail(step, hr);
    }
    // Virtual addresses are computed from this base, so it is set before any symbol is read.
    session->put_loadAddress(o.load_address);
    Held<IDiaEnumTables> tables;
    if ((hr = session->getEnumTables(tables.out())) != S_OK) return fail("getEnumTables", hr);

    // Holds the results and also marks which ids are done. Its key order gives the output order,
    // whatever order the symbols were found in.
    std::map<uint32_t, SymbolDump> dumped;
    // A set, so an id reported by several symbols waits only once. The smallest id is taken first,
    // but a later find may be smaller: from 1 to 4 and 9, then from 4 to 2, the visits run 1, 4,
    // 2, 9 and the output 1, 2, 4, 9.
    std::set<uint32_t> pending;
    {
      Held<IDiaSymbol> global;
      if (session->get_globalScope(global.out()) == S_OK) {
        DWORD id = 0;
        global->get_symIndexId(&id);
        pending.insert(id);
      }
    }
    // With --no-symbols only the global scope is pending, and the loop below does not follow its
    // references, so a single symbol is dumped.
    if (o.symbols) {
      each<IDiaEnumSymbols, IDiaSymbol>(tables.p, IID_IDiaEnumSymbols, [&](IDiaSymbol* s) {
        DWORD id = 0;
        s->get_symIndexId(&id);
        pending.insert(id);
      });
    }
    while (!pending.empty()) {
      uint32_t id = *pending.begin();
      pending.erase(pending.begin());
      if (dumped.count(id)) continue;
      Held<IDiaSymbol> s;
      if (session->symbolById(id, s.out()) != S_OK) {
        // Leaves an empty entry, so an id that cannot be opened still shows up in the dump and is
        // not queued again.
        dumped[id];
        continue;
      }
      std::set<uint32_t> more;
      // The entry exists before the new ids are compared with dumped, so a symbol that refers to
      // itself is not queued a second time.
      dumped[id] = dump_symbol(s.p, more);
      if (o.symbols)
        for (uint32_t m : more)
          if (!dumped.count(m)) pending.insert(m);
    }

    FILE* out = stdout;
    if (o.json) std::fprintf(out, "{\n\"symbols\": [\n");
    // Puts the comma before every JSON entry but the first, so that no array ends in one; it is
    // set again for each section.
    bool first = true;
    for (const auto& [id, d] : dumped) {
      if (o.json) {
        std::fprintf(out, "%s{\"id\": %u", first ? "" : ",\n", id);
        for (const auto& [name, v] : d.props)
          std::fprintf(out, ", \"%s\": %s", name.c_str(), v.is_string ? quoted(v.text).c_str() : v.symbol ? std::to_string(v.symbol).c_str() : v.text.c_str());
        std::fprintf(out, ", \"children\": [");
        for (size_t i = 0; i < d.children.size(); ++i) std::fprintf(out, "%s%u", i ? ", " : "", d.children[i]);
        std::fprintf(out, "]}");
      } else {
        // Ids are hex here and in the children and symbol-valued properties, so a reference can be
        // searched for as it stands to find the symbol's heading.
        std::fprintf(out, "symbol %s\n", hex(id).c_str());
        for (const auto& [name, v] : d.props)
          std::fprintf(out, "  %s = %s\n", name.c_str(), v.is_string ? quoted(v.text).c_str() : v.text.c_str());
        if (!d.children.empty()) {
          std::fprintf(out, "  children =");
          for (uint32_t c : d.children) std::fprintf(out, " %s", hex(c).c_str());
          std::fprintf(out, "\n");
        }
      }
      first = false;
    }
    if (o.json) std::fprintf(out, "\n],\n\"files\": [\n");
    first = true;
    each<IDiaEnumSourceFiles, IDiaSourceFile>(tables.p, IID_IDiaEnumSourceFiles, [&](IDiaSourceFile* f) {
      DWORD id = 0, kind = 0, size = 0;
      BSTR name = nullptr;
      f->get_uniqueId(&id);
      f->get_fileName(&name);
      f->get_checksumType(&kind);
      // Asks for the size alone; the second call fills a buffer of that size, and is skipped when
      // there is no checksum.
      f->get_checksum(0, &size, nullptr);
      std::vector<BYTE> sum(size);
      if (size) f->get_checksum(size, &size, sum.data());
      std::string digest;
      for (BYTE b : sum) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", b);
        digest += buf;
      }
      std::string compilands;
      Held<IDiaEnumSymbols> cs;
      if (f->get_compilands(cs.out()) == S_OK) {
        IDiaSymbol* c = nullptr;
        ULONG got = 0;
        while (cs->Next(1, &c, &got) == S_OK && got == 1) {
          DWORD cid = 0;
          c->get_symIndexId(&cid);
          c->Release();
          compilands += (compilands.empty() ? "" : ", ") + std::to_string(cid);
        }
      }
      std::string n = take(name);
      if (o.json)
        std::fprintf(out, "%s{\"uniqueId\": %u, \"fileName\": %s, \"checksumType\": %u, \"checksum\": \"%s\", \"compilands\": [%s]}",
                     first ? "" : ",\n", id, quoted(n).c_str(), kind, digest.c_str(), compilands.c_str());
      else
        std::fprintf(out, "file %u %s checksum %u:%s compilands [%s]\n", id, quoted(n).c_str(), kind, digest.c_str(),
                     compilands.c_str());
      first = false;
    });
    // Printed even with --no-lines, so the JSON has the same keys whatever the options and the
    // array is merely empty.
    if (o.json) std::fprintf(out, "\n],\n\"lines\": [\n");
    first = true;
    if (o.lines) {
      each<IDiaEnumLineNumbers, IDiaLineNumber>(tables.p, IID_IDiaEnumLineNumbers, [&](IDiaLineNumber* l) {
        DWORD rva = 0, length = 0, line = 0, end = 0, file = 0, compiland = 0, sect = 0, off = 0;
        BOOL statement = 0;
        // Kept apart from the value, because 0 could be a real address: a missing one is shown as
        // null in JSON and as a dash in text.
        bool has_rva = l->get_relativeVirtualAddress(&rva) == S_OK;
        l->get_length(&length);
        l->get_lineNumber(&line);
        l->get_lineNumberEnd(&end);
        l->get_sourceFileId(&file);
        l->get_compilandId(&compiland);
        l->get_addressSection(&sect);
        l->get_addressOffset(&off);
        l->get_statement(&statement);
        if (o.json)
          std::fprintf(out, "%s{\"rva\": %s, \"length\": %u, \"line\": %u, \"lineEnd\": %u, \"file\": %u, \"compiland\": %u, \"section\": %u, \"offset\": %u}",
                       first ? "" : ",\n", has_rva ? std::to_string(rva).c_str() : "null", length, line, end, file,
                       compiland, sect, off);
        else
          std::fprintf(out, "line %04X:%08X rva %s len %u line %u-%u file %u compiland %s\n", sect, off,
                       has_rva ? hex(rva).c_str() : "-", length, line, end, file, hex(compiland).c_str());
        first = false;
      });
    }
    if (o.json) std::fprintf(out, "\n],\n\"frames\": [\n");
    first = true;
    each<IDiaEnumFrameData, IDiaFrameData>(tables.p, IID_IDiaEnumFrameData, [&](IDiaFrameData* f) {
      // Everything starts at 0 because the results of these getters are not checked; a field that
      // is not answered is printed as 0.
      DWORD rva = 0, block = 0, locals = 0, params = 0, prolog = 0, saved = 0, type = 0;
      f->get_relativeVirtualAddress(&rva);
      f->get_lengthBlock(&block);
      f->get_lengthLocals(&locals);
      f->get_lengthParams(&params);
      f->get_lengthProlog(&prolog);
      f->get_lengthSavedRegisters(&saved);
      f->get_type(&type);
      BSTR program = nullptr;
      std::string p = f->get_program(&program) == S_OK ? take(program) : std::string();
      if (o.json)
        std::fprintf(out, "%s{\"rva\": %u, \"lengthBlock\": %u, \"lengthLocals\": %u, \"lengthParams\": %u, \"lengthProlog\": %u, \"lengthSavedRegisters\": %u, \"type\": %u, \"program\": %s}",
                     first ? "" : ",\n", rva, block, locals, params, prolog, saved, type, quoted(p).c_str());
      else
        std::fprintf(out, "frame %s len %u locals %u params %u prolog %u saved %u type %u %s\n", hex(rva).c_str(),
                     block, locals, params, prolog, saved, type, quoted(p).c_str());
      first = false;
    });
    if (o.json) std::fprintf(out, "\n],\n\"segments\": [\n");
    first = true;
    each<IDiaEnumSegments, IDiaSegment>(tables.p, IID_IDiaEnumSegments, [&](IDiaSegment* s) {
      DWORD section = 0, rva = 0, length = 0;
      // JSON prints the three flags as numbers, the text as letters with a dash for a clear flag:
      // read and execute without write gives "r-x".
      BOOL r = 0, w = 0, x = 0;
      s->get_addressSection(&section);
      s->get_relativeVirtualAddress(&rva);
      s->get_length(&length);
      s->get_read(&r);
      s->get_write(&w);
      s->get_execute(&x);
      if (o.json)
        std::fprintf(out, "%s{\"section\": %u, \"rva\": %u, \"length\": %u, \"read\": %d, \"write\": %d, \"execute\": %d}",
                     first ? "" : ",\n", section, rva, length, r, w, x);
      else
        std::fprintf(out, "segment %u rva %s len %u %s%s%s\n", section, hex(rva).c_str(), length, r ? "r" : "-",
                     w ? "w" : "-", x ? "x" : "-");
      first = false;
    });
    if (o.json) std::fprintf(out, "\n],\n\"contribs\": [\n");
    first = true;
    each<IDiaEnumSectionContribs, IDiaSectionContrib>(tables.p, IID_IDiaEnumSectionContribs, [&](IDiaSectionContrib* c) {
      DWORD section = 0, offset = 0, length = 0, compiland = 0;
      c->get_addressSection(&section);
      c->get_addressOffset(&offset);
      c->get_length(&length);
      c->get_compilandId(&compiland);
      if (o.json)
        std::fprintf(out, "%s{\"section\": %u, \"offset\": %u, \"length\": %u, \"compiland\": %u}", first ? "" : ",\n",
                     section, offset, length, compiland);
      else
        std::fprintf(out, "contrib %04X:%08X len %u compiland %s\n", section, offset, length, hex(compiland).c_str());
      first = false;
    });
    if (o.json) std::fprintf(out, "\n]\n}\n");
  }
  // The block above has closed, so the Held objects in it have released their interfaces while COM
  // was still up.
  CoUninitialize();
  return rc;
}
