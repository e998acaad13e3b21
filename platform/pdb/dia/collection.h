// An enumerator over a list of items (symbol ids, source files, lines, frames ...), which is
// also an IDiaTable when it is one of the session's tables: one object, one position.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dia/com_object.h"
#include "dia/engine.h"
#include "dia/text.h"

namespace zelk::dia {

// The enumerator interface with the engine at hand; an enumerator with methods beyond the
// common seven specializes it.
template <typename EnumIface>
class EnumBase : public EnumIface {
 protected:
  EnginePtr engine_;
};

template <>
class EnumBase<IDiaEnumFrameData> : public IDiaEnumFrameData {
 public:
  HRESULT STDMETHODCALLTYPE frameByRVA(DWORD rva, IDiaFrameData** frame) override;
  HRESULT STDMETHODCALLTYPE frameByVA(ULONGLONG va, IDiaFrameData** frame) override;

 protected:
  EnginePtr engine_;
};

// Where an enumerator stands among count items: Skip and Reset of every enumerator.
class EnumPosition {
 public:
  size_t get() const { return position_; }
  void advance() { ++position_; }
  HRESULT skip(ULONG celt, size_t count) {
    if (celt > count - position_) {
      position_ = count;
      return S_FALSE;
    }
    position_ += celt;
    return S_OK;
  }
  void reset() { position_ = 0; }

 private:
  size_t position_ = 0;
};

// The items first, first + 1, ... of a table whose entries are numbered (frame records, source
// files): a list of the numbers would cost four bytes an entry, a frame record each.
struct NumberedItems {
  uint32_t first = 0;
  size_t count = 0;
  size_t size() const { return count; }
  uint32_t operator[](size_t position) const { return first + static_cast<uint32_t>(position); }
};

// get__NewEnum and get_Count of every enumerator.
inline HRESULT no_new_enum(IUnknown** value) {
  if (value) *value = nullptr;
  return E_NOTIMPL;
}
inline HRESULT put_count(LONG* value, size_t count) {
  if (!value) return E_POINTER;
  *value = static_cast<LONG>(count);
  return S_OK;
}

// Traits::make(engine, item, Elem**) makes the element object of an item; Items is a list of
// entries with size() and operator[].
template <typename EnumIface, typename Elem, typename Entry, typename Traits, typename Items = std::vector<Entry>>
class Collection
    : public ComObject<Collection<EnumIface, Elem, Entry, Traits, Items>, EnumBase<EnumIface>, IDiaTable> {
  using Base = ComObject<Collection, EnumBase<EnumIface>, IDiaTable>;
  using EnumBase<EnumIface>::engine_;

 public:
  Collection(EnginePtr engine, std::shared_ptr<const Items> items, const char16_t* table_name)
      : items_(std::move(items)), table_name_(table_name) {
    engine_ = std::move(engine);
  }

  void* find_interface(REFIID iid) {
    if (iid == InterfaceId<EnumIface>::value) return static_cast<EnumIface*>(this);
    if (iid == IID_IDiaTable && table_name_) return static_cast<IDiaTable*>(this);
    return nullptr;
  }

  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** value) override { return no_new_enum(value); }
  // guarded: a list may read its entries when first asked for its size
  HRESULT STDMETHODCALLTYPE get_Count(LONG* value) override {
    return guarded([&] { return put_count(value, items_->size()); });
  }
  HRESULT STDMETHODCALLTYPE Item(DWORD index, Elem** element) override {
    return guarded([&] {
      if (!element) return E_POINTER;
      *element = nullptr;
      if (index >= items_->size()) return E_INVALIDARG;
      return Traits::make(engine_, (*items_)[index], element);
    });
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG celt, Elem** rgelt, ULONG* fetched) override {
    return guarded([&] {
      if (!rgelt || (!fetched && celt != 1)) return E_POINTER;
      ULONG n = 0;
      while (n < celt && position_.get() < items_->size()) {
        Elem* e = nullptr;
        HRESULT hr = Traits::make(engine_, (*items_)[position_.get()], &e);
        position_.advance();
        // an item the model cannot give is passed over
        if (hr == S_OK) rgelt[n++] = e;
      }
      if (fetched) *fetched = n;
      return n == celt ? S_OK : S_FALSE;
    });
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
    return guarded([&] { return position_.skip(celt, items_->size()); });
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(EnumIface** clone) override { return clone_as(clone); }

  // IDiaTable: the same entries as IUnknown.
  HRESULT STDMETHODCALLTYPE Next(ULONG celt, IUnknown** rgelt, ULONG* fetched) override {
    return guarded([&] {
      if (!rgelt || (!fetched && celt != 1)) return E_POINTER;
      ULONG n = 0;
      std::vector<Elem*> got(celt, nullptr);
      HRESULT hr = Next(celt, got.data(), &n);
      for (ULONG i = 0; i < n; ++i) rgelt[i] = got[i];
      if (fetched) *fetched = n;
      return hr;
    });
  }
  HRESULT STDMETHODCALLTYPE Clone(IDiaTable** clone) override { return clone_as(clone); }
  HRESULT STDMETHODCALLTYPE get_name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(table_name_ ? table_name_ : u"");
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE Item(DWORD index, IUnknown** element) override {
    return guarded([&] {
      if (!element) return E_POINTER;
      Elem* e = nullptr;
      HRESULT hr = Item(index, &e);
      *element = e;
      return hr;
    });
  }

 private:
  // A copy over the same items, at the same position.
  template <typename I>
  HRESULT clone_as(I** clone) {
    return guarded([&] {
      HRESULT hr = Base::template create<I>(clone, engine_, items_, table_name_);
      if (hr == S_OK) static_cast<Collection*>(*clone)->position_ = position_;
      return hr;
    });
  }

  std::shared_ptr<const Items> items_;
  const char16_t* table_name_;
  EnumPosition position_;
};

}  // namespace zelk::dia
