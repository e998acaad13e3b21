// A small stand-in for the DIA engine, for what a real PDB cannot show: getters that fail or
// fault, S_FALSE for a property the engine always has, a failing get_Count, and reference
// counts. Objects live on the test's stack; Release only counts.
#pragma once

#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dia/dia_interfaces.h"

namespace dia_test {

// Implements the DIA interfaces with objects whose answers a test sets through public fields.
// FakeSession finds a FakeSymbol by id, the symbol hands out a FakeEnumSymbols, and that list
// yields further symbols. Each pointer handed over is counted in the target's refs, following the
// COM rule that the receiver releases it, so a test can compare counts before and after. Since
// nothing is deleted at zero, the test must keep the fakes alive longer than their users.
template <typename Interface>
class FakeUnknown : public Interface {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

  // References handed out and not released yet (the test's own is not counted).
  int refs = 0;
};

// What a fake getter answers with, per out type.
template <typename T>
struct fake_value {
  typedef T type;
  static void give(T* out, const T& value) { *out = value; }
};
// The test stores a plain literal, and each call allocates a fresh BSTR from it, because the
// receiver frees what it gets. A null literal stays null, which differs from an empty string.
template <>
struct fake_value<BSTR> {
  typedef const OLECHAR* type;
  static void give(BSTR* out, const OLECHAR* value) { *out = value ? SysAllocString(value) : nullptr; }
};
// The reference added here belongs to the receiver; without it the receiver's Release would push
// refs too low.
template <>
struct fake_value<IDiaSymbol*> {
  typedef IDiaSymbol* type;
  static void give(IDiaSymbol** out, IDiaSymbol* value) {
    *out = value;
    if (value) value->AddRef();
  }
};
template <>
struct fake_value<VARIANT> {
  typedef VARIANT type;
  // A VARIANT the system cannot copy is handed over as it is.
  static void give(VARIANT* out, const VARIANT& value) {
    // The fallback copies the raw fields, so a test can pass on a variant that VariantCopy
    // rejects.
    if (VariantCopy(out, &value) != S_OK) *out = value;
  }
};

class FakeSymbol : public FakeUnknown<IDiaSymbol> {
public:
  // results is indexed directly by property number, so this must stay above the highest number in
  // use.
  static constexpr int bits = 103;

  FakeSymbol() {
    // Until set is called, a property answers S_FALSE, as one that the symbol does not have.
    for (HRESULT& r : results) r = S_FALSE;
    VariantInit(&v_value);
  }
  // Answers S_OK with the value for that property.
  template <typename T>
  void set(int bit, T FakeSymbol::*field, const T& value) {
    // T is deduced from both the field and the value, so the two types must match exactly; that is
    // why callers write DWORD(7) or cast a literal to const OLECHAR*.
    this->*field = value;
    results[bit] = S_OK;
  }

// The property list is expanded twice, once for the stored values and once for the getters, so
// both share the same names and numbers. The values start zeroed.
#define FAKE_VALUE(bit, name, T) fake_value<T>::type v_##name{};
  ZELK_DIA_SYMBOL_PROPERTIES(FAKE_VALUE)
#undef FAKE_VALUE

#define FAKE_GETTER(bit, name, T)                                     \
  HRESULT STDMETHODCALLTYPE get_##name(T* out) override {             \
    calls.push_back(bit);                                             \
    if (before_get) before_get(bit);                                  \
    if (results[bit] == S_OK) fake_value<T>::give(out, v_##name);     \
    return results[bit];                                              \
  }
  ZELK_DIA_SYMBOL_PROPERTIES(FAKE_GETTER)
#undef FAKE_GETTER

  HRESULT STDMETHODCALLTYPE get_dataBytes(DWORD size, DWORD* count, BYTE* data) override {
    // Written by hand because its signature differs from the other getters; it logs 83 itself and
    // does not run before_get.
    calls.push_back(83);
    // A null data pointer asks for the size only. The count is written even when size_result is a
    // failure, so the caller has to go by the result.
    if (!data) {
      *count = static_cast<DWORD>(bytes.size());
      return size_result;
    }
    // A failing fill leaves both the buffer and the count untouched.
    if (fill_result != S_OK) return fill_result;
    // Copies no more than the caller's size, while the count still reports the full number of
    // bytes.
    std::memcpy(data, bytes.data(), std::min<size_t>(size, bytes.size()));
    *count = static_cast<DWORD>(bytes.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE findChildren(enum SymTagEnum tag, LPCOLESTR, DWORD, IDiaEnumSymbols** result) override {
    // Only the tag selects the list; the name and the options are ignored.
    auto per_tag = children_of_tag.find(tag);
    *result = per_tag != children_of_tag.end() ? per_tag->second : children;
    // The list is handed out whatever find_result says, so a test that wants a successful search
    // must also set find_result to S_OK.
    if (*result) (*result)->AddRef();
    return find_result;
  }

  HRESULT results[bits];
  // Called before each property getter answers (to throw or fault in one of them).
  std::function<void(int bit)> before_get;
  // Property numbers in the order they were asked for; dataBytes adds 83 twice when a size query
  // is followed by a fill.
  std::vector<int> calls;
  std::vector<BYTE> bytes;
  HRESULT size_result = S_FALSE;
  HRESULT fill_result = S_OK;
  // What findChildren hands out: the list of the tag asked for, else children.
  IDiaEnumSymbols* children = nullptr;
  std::map<int, IDiaEnumSymbols*> children_of_tag;
  HRESULT find_result = S_FALSE;
};

class FakeEnumSymbols : public FakeUnknown<IDiaEnumSymbols> {
public:
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Count(LONG* value) override {
    // On any other result the caller's value is left as it was.
    if (count_result == S_OK) *value = static_cast<LONG>(items.size());
    return count_result;
  }
  HRESULT STDMETHODCALLTYPE Item(DWORD, IDiaSymbol**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Next(ULONG celt, IDiaSymbol** rgelt, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    // Serves one symbol per call; any other batch size gets the same S_FALSE as the end of the
    // list.
    if (celt != 1 || position >= items.size()) return S_FALSE;
    rgelt[0] = items[position++];
    rgelt[0]->AddRef();
    if (fetched) *fetched = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IDiaEnumSymbols**) override { return E_NOTIMPL; }

  std::vector<IDiaSymbol*> items;
  // Kept in the list itself, so a second search that hands out the same object goes on where the
  // first stopped unless Reset is called.
  size_t position = 0;
  HRESULT count_result = S_OK;
};

class FakeSession : public FakeUnknown<IDiaSession> {
public:
  HRESULT STDMETHODCALLTYPE get_loadAddress(ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_loadAddress(ULONGLONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_globalScope(IDiaSymbol**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE getEnumTables(IDiaEnumTables**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE findChildren(IDiaSymbol*, enum SymTagEnum, LPCOLESTR, DWORD,
                                         IDiaEnumSymbols**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE findSymbolByAddr(DWORD, DWORD, enum SymTagEnum, IDiaSymbol**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE findSymbolByRVA(DWORD rva, enum SymTagEnum, IDiaSymbol** symbol) override {
    // Counts each lookup by address; none finds a symbol, and rva_result only chooses how the miss
    // is reported.
    ++rva_calls;
    *symbol = nullptr;
    return rva_result;
  }
  HRESULT STDMETHODCALLTYPE findSymbolByVA(ULONGLONG, enum SymTagEnum, IDiaSymbol**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE findFile(IDiaSymbol*, LPCOLESTR, DWORD, IDiaEnumSourceFiles**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE findLines(IDiaSymbol*, IDiaSourceFile*, IDiaEnumLineNumbers**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE findLinesByAddr(DWORD, DWORD, DWORD, IDiaEnumLineNumbers**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE findLinesByRVA(DWORD, DWORD, IDiaEnumLineNumbers**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE findLinesByVA(ULONGLONG, DWORD, IDiaEnumLineNumbers**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE symbolById(DWORD id, IDiaSymbol** symbol) override {
    // Counted before the lookup, so misses are included.
    ++id_calls;
    if (const auto known = by_id.find(id); known != by_id.end()) {
      // Goes through give so that the symbol found carries a reference for the caller.
      fake_value<IDiaSymbol*>::give(symbol, known->second);
      return S_OK;
    }
    *symbol = nullptr;
    return id_result;
  }

  // Symbols symbolById finds; any other id gets id_result.
  std::map<DWORD, IDiaSymbol*> by_id;
  int id_calls = 0;
  HRESULT id_result = S_FALSE;
  int rva_calls = 0;
  HRESULT rva_result = S_FALSE;
};

} // namespace dia_test
