// Test access to the DIA engine: counted pointers, opening a PDB, reading properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dia/dia_interfaces.h"

extern "C" long zelk_dia_live_objects();

namespace zelk::test {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T** out() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

using Symbol = ComPtr<IDiaSymbol>;

std::string env(const char* name);
std::string fixture_pdb(const std::string& name);  // <fixtures>/<name>/<name>.pdb
std::string fixture_exe(const std::string& name);
std::u16string wide(const std::string& s);
std::string narrow(const char16_t* s);

struct Session {
  ComPtr<IDiaDataSource> source;
  ComPtr<IDiaSession> session;
  HRESULT hr = E_FAIL;
  explicit operator bool() const { return hr == S_OK && session; }
};

ComPtr<IDiaDataSource> data_source();
Session open_pdb(const std::string& path);
Session open_exe(const std::string& path, const char16_t* search_path = nullptr);

// Property readers: none when the getter does not answer S_OK.
std::optional<DWORD> dword(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(DWORD*));
std::optional<LONG> long_value(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(LONG*));
std::optional<ULONGLONG> qword(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(ULONGLONG*));
std::optional<std::string> text(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(BSTR*));
Symbol symbol_of(IDiaSymbol* s, HRESULT (STDMETHODCALLTYPE IDiaSymbol::*get)(IDiaSymbol**));
std::string name(IDiaSymbol* s);  // "" when none
DWORD tag(IDiaSymbol* s);
DWORD id(IDiaSymbol* s);

std::vector<Symbol> children(IDiaSymbol* parent, enum SymTagEnum tag = SymTagNull, const char16_t* name = nullptr,
                             DWORD flags = 0);
std::vector<Symbol> drain(IDiaEnumSymbols* e);
// The symbols of the Symbols table.
std::vector<Symbol> table_symbols(IDiaSession* session);
Symbol global_scope(IDiaSession* session);
// The first symbol of the Symbols table with this tag and name.
Symbol find(IDiaSession* session, enum SymTagEnum tag, const std::string& name);
Symbol by_id(IDiaSession* session, DWORD id);
// A member (class child) of a type by name.
Symbol member(IDiaSymbol* type, const std::string& name);

// An integer VARIANT as (value as 64-bit two's complement, vt); vt 0 when it is none.
std::pair<uint64_t, VARTYPE> variant_integer(const VARIANT& v);

template <typename Enum, typename Elem>
std::vector<ComPtr<Elem>> items_of(Enum* e) {
  std::vector<ComPtr<Elem>> out;
  ComPtr<Elem> item;
  ULONG got = 0;
  while (e && e->Next(1, item.out(), &got) == S_OK && got == 1) out.push_back(item);
  return out;
}

// The typed enumerator of the table that offers it.
template <typename Enum>
ComPtr<Enum> table(IDiaSession* session, const IID& iid) {
  ComPtr<IDiaEnumTables> tables;
  ComPtr<Enum> found;
  if (session->getEnumTables(tables.out()) != S_OK) return found;
  ComPtr<IDiaTable> t;
  ULONG got = 0;
  while (tables->Next(1, t.out(), &got) == S_OK && got == 1)
    if (t->QueryInterface(iid, reinterpret_cast<void**>(found.out())) == S_OK) return found;
  return ComPtr<Enum>();
}

}  // namespace zelk::test
