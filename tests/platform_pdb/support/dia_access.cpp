/*
 * Wraps the DIA calls that tests make in plain C++ values: a path opens into a `Session`, and
 * symbols come back as counted pointers, vectors and optionals. Paths and names pass through
 * `wide` on the way in and `narrow` on the way out, because the interfaces speak UTF-16. Lookups
 * such as `find` and `member` rest on `drain`, which turns an enumerator into a vector, and on the
 * property readers. Failure shows as an empty pointer, an empty vector or `nullopt`, so a caller
 * tests the result before dereferencing it.
 */
#include "dia_access.h"

#include <cstdlib>

namespace zelk::test {

// A variable that is set wins over the built-in path even when its value is empty. `ZELK_FIXTURES`
// has no default here, so without it `fixture_pdb("a")` gives "/a/a.pdb".
std::string env(const char* name) {
  if (const char* v = std::getenv(name)) return v;
  // built-in defaults for what the build generates
  if (std::string(name) == "ZELK_PDB_YAML") return ZELK_PDB_YAML_DIR;
  if (std::string(name) == "ZELK_MSVC_FIXTURES") return ZELK_MSVC_FIXTURE_DIR;
  if (std::string(name) == "ZELK_LLVM_PDBUTIL") return ZELK_LLVM_PDBUTIL_PATH;
  if (std::string(name) == "ZELK_PDB_INSPECT") return ZELK_PDB_INSPECT_PATH;
  return "";
}

std::string fixture_pdb(const std::string& name) { return env("ZELK_FIXTURES") + "/" + name + "/" + name + ".pdb"; }
std::string fixture_exe(const std::string& name) { return env("ZELK_FIXTURES") + "/" + name + "/" + name + ".exe"; }

std::u16string wide(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    // The bounds checks keep a sequence cut off at the end of the string from reading past it: its
    // lead byte then passes through as one unit of its own value.
    if (c >= 0xF0 && i + 3 < s.size() + 0) {
      cp = ((c & 7) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 15) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 31) << 6) | (s[i + 1] & 0x3F);
      n = 2;
    }
    // UTF-16 needs a surrogate pair above 0xFFFF. For U+1F600 the remainder is 0xF600, which gives
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

// Null gives an empty string, which `text` relies on when a getter leaves its BSTR unset.
std::string narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) {
    uint32_t c = *s;
    // A high surrogate takes the next unit with it, hence the extra step of `s`. One that ends the
    // string stays single and is written as three bytes.
    if (c >= 0xD800 && c < 0xDC00 && s[1]) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
      ++s;
    }
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else if (c < 0x10000)
      out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    else
      out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return out;
}

ComPtr<IDiaDataSource> data_source() {
  ComPtr<IDiaDataSource> source;
  zelk_com_create_instance(CLSID_DiaSource, IID_IDiaDataSource, reinterpret_cast<void**>(source.out()));
  return source;
}

// `hr` keeps its initial `E_FAIL` when no data source could be made, so the session tests false on
// that path too. `openSession` runs only after the load answers exactly `S_OK`.
Session open_pdb(const std::string& path) {
  Session s;
  s.source = data_source();
  if (!s.source) return s;
  std::u16string w = wide(path);
  s.hr = s.source->loadDataFromPdb(w.c_str());
  if (s.hr == S_OK) s.hr = s.source->openSession(s.session.out());
  return s;
}

Session open_exe(const std::string& path, const char16_t* search_path) {
  Session s;
  s.source = data_source();
  if (!s.source) return s;
  std::u16string w = wide(path);
  s.hr = s.source->loadDataForExe(w.c_str(), search_path, nullptr);
  if (s.hr == S_OK) s.hr = s.source->openSession(s.session.out());
  return s;
}

std::optional<DWORD> dword(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(DWORD*)) {
  DWORD v = 0;
  if (!s || (s->*get)(&v) != S_OK) return std::nullopt;
  return v;
}
std::optional<LONG> long_value(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(LONG*)) {
  LONG v = 0;
  if (!s || (s->*get)(&v) != S_OK) return std::nullopt;
  return v;
}
std::optional<ULONGLONG> qword(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(ULONGLONG*)) {
  ULONGLONG v = 0;
  if (!s || (s->*get)(&v) != S_OK) return std::nullopt;
  return v;
}
std::optional<std::string> text(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(BSTR*)) {
  BSTR v = nullptr;
  if (!s) return std::nullopt;
  // The BSTR belongs to the caller, so it is copied and freed before `hr` is looked at; returning
  // earlier would leak a string delivered with another success code.
  HRESULT hr = (s->*get)(&v);
  std::string t = narrow(v);
  SysFreeString(v);
  if (hr != S_OK) return std::nullopt;
  return t;
}
Symbol symbol_of(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(IDiaSymbol**)) {
  Symbol out;
  if (s && (s->*get)(out.out()) != S_OK) out.reset();
  return out;
}
std::string name(IDiaSymbol* s) { return text(s, &IDiaSymbol::get_name).value_or(""); }
DWORD tag(IDiaSymbol* s) { return dword(s, &IDiaSymbol::get_symTag).value_or(0); }
DWORD id(IDiaSymbol* s) { return dword(s, &IDiaSymbol::get_symIndexId).value_or(0); }

std::vector<Symbol> drain(IDiaEnumSymbols* e) { return items_of<IDiaEnumSymbols, IDiaSymbol>(e); }

std::vector<Symbol> children(IDiaSymbol* parent, enum SymTagEnum t, const char16_t* n, DWORD flags) {
  ComPtr<IDiaEnumSymbols> e;
  // `FAILED` lets `S_FALSE` through, unlike the readers' test for `S_OK`; `drain` accepts a null
  // enumerator and returns an empty vector.
  if (!parent || FAILED(parent->findChildren(t, n, flags, e.out()))) return {};
  return drain(e.get());
}

std::vector<Symbol> table_symbols(IDiaSession* session) {
  auto e = table<IDiaEnumSymbols>(session, IID_IDiaEnumSymbols);
  return drain(e.get());
}

Symbol global_scope(IDiaSession* session) {
  Symbol g;
  session->get_globalScope(g.out());
  return g;
}

Symbol find(IDiaSession* session, enum SymTagEnum t, const std::string& n) {
  // Each call walks the whole table again. The match is returned as a counted copy, so it outlives
  // the temporary vector.
  for (Symbol& s : table_symbols(session))
    if (tag(s.get()) == static_cast<DWORD>(t) && name(s.get()) == n) return s;
  return Symbol();
}

Symbol by_id(IDiaSession* session, DWORD i) {
  Symbol s;
  if (session->symbolById(i, s.out()) != S_OK) s.reset();
  return s;
}

Symbol member(IDiaSymbol* type, const std::string& n) {
  for (Symbol& c : children(type))
    if (name(c.get()) == n) return c;
  return Symbol();
}

// Signed types go through `int64_t` to extend the sign: a `VT_I1` of -1 becomes
// 0xFFFFFFFFFFFFFFFF, while a `VT_UI1` of 0xFF stays 255.
std::pair<uint64_t, VARTYPE> variant_integer(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return {static_cast<uint64_t>(static_cast<int64_t>(v.cVal)), v.vt};
    case VT_UI1: return {v.bVal, v.vt};
    case VT_I2: return {static_cast<uint64_t>(static_cast<int64_t>(v.iVal)), v.vt};
    case VT_UI2: return {v.uiVal, v.vt};
    case VT_I4: case VT_INT: return {static_cast<uint64_t>(static_cast<int64_t>(v.lVal)), v.vt};
    case VT_UI4: case VT_UINT: return {v.ulVal, v.vt};
    case VT_I8: return {static_cast<uint64_t>(v.llVal), v.vt};
    case VT_UI8: return {v.ullVal, v.vt};
    default: return {0, 0};
  }
}

}  // namespace zelk::test
