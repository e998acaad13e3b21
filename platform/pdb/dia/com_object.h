// Reference-counted COM objects of the DIA engine. Every object counts itself in a process-wide
// tally that tests read (zelk_dia_live_objects) to see leaks; a release past zero is a use
// after free, which the sanitizer build reports.
#pragma once

#include <atomic>
#include <new>
#include <tuple>
#include <utility>

#include "dia/dia_interfaces.h"

namespace zelk::dia {

std::atomic<long>& live_objects();

// Runs a COM method body: an exception never leaves the engine.
template <typename F>
HRESULT guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The reference count and QueryInterface of an object implementing Interfaces... (the first
// one also answers IUnknown). Derived classes are created with make<>() and die on their last
// Release.
template <typename Derived, typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() { ++live_objects(); }
  virtual ~ComObject() { --live_objects(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(static_cast<first_interface*>(this));
    } else {
      void* found = static_cast<Derived*>(this)->find_interface(iid);
      if (!found) return E_NOINTERFACE;
      *object = found;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

  // The interfaces by IID, as declared; a derived class may widen it.
  void* find_interface(REFIID iid) {
    void* found = nullptr;
    ((found = found ? found : match<Interfaces>(iid)), ...);
    return found;
  }

  // A new object with one reference, handed out as interface I.
  template <typename I, typename... Args>
  static HRESULT create(I** out, Args&&... args) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Derived* object = new Derived(std::forward<Args>(args)...);
    *out = static_cast<I*>(object);
    return S_OK;
  }

 protected:
  // For an object that outlives its last reference in a cache of its own.
  ULONG drop_reference() { return --references_; }
  ULONG references() const { return references_; }

 private:
  using first_interface = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  template <typename I>
  void* match(REFIID iid) {
    return iid == interface_id<I>() ? static_cast<I*>(this) : nullptr;
  }
  template <typename I>
  static const IID& interface_id();

  ULONG references_ = 1;
};

template <typename I> struct InterfaceId;
#define ZELK_DIA_INTERFACE_ID(I) \
  template <> struct InterfaceId<I> { static constexpr const IID& value = IID_##I; };
ZELK_DIA_INTERFACE_ID(IDiaDataSource)
ZELK_DIA_INTERFACE_ID(IDiaSession)
ZELK_DIA_INTERFACE_ID(IDiaSymbol)
ZELK_DIA_INTERFACE_ID(IDiaEnumSymbols)
ZELK_DIA_INTERFACE_ID(IDiaEnumTables)
ZELK_DIA_INTERFACE_ID(IDiaTable)
ZELK_DIA_INTERFACE_ID(IDiaSourceFile)
ZELK_DIA_INTERFACE_ID(IDiaEnumSourceFiles)
ZELK_DIA_INTERFACE_ID(IDiaLineNumber)
ZELK_DIA_INTERFACE_ID(IDiaEnumLineNumbers)
ZELK_DIA_INTERFACE_ID(IDiaFrameData)
ZELK_DIA_INTERFACE_ID(IDiaEnumFrameData)
ZELK_DIA_INTERFACE_ID(IDiaSegment)
ZELK_DIA_INTERFACE_ID(IDiaEnumSegments)
ZELK_DIA_INTERFACE_ID(IDiaSectionContrib)
ZELK_DIA_INTERFACE_ID(IDiaEnumSectionContribs)
ZELK_DIA_INTERFACE_ID(IDiaInjectedSource)
ZELK_DIA_INTERFACE_ID(IDiaEnumInjectedSources)
#undef ZELK_DIA_INTERFACE_ID

template <typename Derived, typename... Interfaces>
template <typename I>
const IID& ComObject<Derived, Interfaces...>::interface_id() {
  return InterfaceId<I>::value;
}

// Releases a held interface at scope end.
template <typename I>
class Held {
 public:
  Held() = default;
  explicit Held(I* p) : p_(p) {}
  ~Held() {
    if (p_) p_->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  I** out() { return &p_; }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  I* detach() { return std::exchange(p_, nullptr); }

 private:
  I* p_ = nullptr;
};

}  // namespace zelk::dia
