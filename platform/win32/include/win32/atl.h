// COM holders in ATL's manner: CComPtr, CComBSTR, CComVariant.
//
// CComPtr<T>: constructing or assigning from a raw pointer or another holder adds a reference;
// Attach takes one over without adding; Release/reset and destruction release; Detach hands
// the reference out. Moving transfers without touching the count.
#pragma once

#include "win32/com.h"

#include <memory>
#include <utility>

namespace win32 {
// The IID of an interface type, for QueryInterface<Q> and CComQIPtr: specialise with
// ZELK_DECLARE_IID(Interface, IID_Interface) after the interface is declared.
template <typename T>
struct iid_of;
// The primary template is only declared, so asking for an interface without a specialisation fails
// to compile.
template <>
struct iid_of<IUnknown> {
  static const IID& value() { return IID_IUnknown; }
};
} // namespace win32

// Use it at global scope and end it with a semicolon. The iid is returned by reference, so it must
// name an object that lives on, not a temporary.
#define ZELK_DECLARE_IID(Interface, iid)           \
  template <>                                      \
  struct win32::iid_of<Interface> {                \
    static const IID& value() { return iid; }      \
  }

// Assigns with a reference for the new object and a release of the old one (in that order,
// so that assigning an object to itself is safe); returns the new pointer.
inline IUnknown* AtlComPtrAssign(IUnknown** target, IUnknown* source) {
  if (!target) return nullptr;
  if (source) source->AddRef();
  if (*target) (*target)->Release();
  *target = source;
  return source;
}

// While p is not null, the holder owns one reference to it. Methods that drop a reference change p
// before calling the object's Release, because that call may run a destructor that reaches this
// same holder again.
template <typename T>
class CComPtr {
 public:
  CComPtr() noexcept = default;
  CComPtr(std::nullptr_t) noexcept {}
  CComPtr(T* lp) noexcept : p(lp) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  ~CComPtr() { Release(); }

  CComPtr& operator=(T* lp) noexcept {
    if (lp != p) {
      // The new object gains its reference before the old one loses its own, since the old object
      // may be all that keeps the new one alive.
      if (lp) lp->AddRef();
      T* old = std::exchange(p, lp);
      if (old) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    // std::addressof is needed because operator& is overloaded here and would release the pointer.
    if (this != std::addressof(other)) {
      // The source is emptied first and its reference moves here. If both held the same object,
      // the count drops from 2 to 1, matching the one holder left.
      T* old = std::exchange(p, std::exchange(other.p, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(std::nullptr_t) noexcept {
    Release();
    return *this;
  }

  // The pointer is lent without a reference, so it must not be used after the holder lets go
  // unless the caller adds one.
  operator T*() const noexcept { return p; }
  T* operator->() const noexcept { return p; }
  T& operator*() const noexcept { return *p; }
  bool operator!() const noexcept { return p == nullptr; }
  explicit operator bool() const noexcept { return p != nullptr; }
  // For out-parameters. A pointer still held is released first rather than leaked.
  T** operator&() noexcept {
    Release();
    return &p;
  }

  void Release() noexcept {
    if (T* old = std::exchange(p, nullptr)) old->Release();
  }
  void Attach(T* lp) noexcept {
    T* old = std::exchange(p, lp);
    if (old && old != lp) old->Release();
  }
  T* Detach() noexcept { return std::exchange(p, nullptr); }
  // The caller receives a reference of its own and must release it. An empty holder still succeeds
  // and stores null.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }
  template <typename Q>
  HRESULT QueryInterface(Q** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An empty holder fails with E_POINTER too, but by then the output is already null.
    if (!p) return E_POINTER;
    return p->QueryInterface(win32::iid_of<Q>::value(), reinterpret_cast<void**>(out));
  }
  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept {
    // The call below writes straight into p, which would leak a reference still held. If creation
    // fails, the previous object is gone all the same.
    Release();
    return ::CoCreateInstance(clsid, outer, context, win32::iid_of<T>::value(), reinterpret_cast<void**>(&p));
  }
  bool IsEqualObject(IUnknown* other) const noexcept {
    if (!p && !other) return true;
    if (!p || !other) return false;
    // Interface pointers of one object may differ, but COM requires a query for IUnknown to give
    // the same pointer each time, so those are compared. Testing a first keeps two failed queries,
    // both null, from counting as equal.
    CComPtr<IUnknown> a, b;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    return a && a == b;
  }

  T* p = nullptr;
};

// Holds the result of a QueryInterface for T from whatever it is given.
template <typename T>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() noexcept = default;
  // A pointer already of type T is only referenced; no query is made.
  CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
  CComQIPtr(IUnknown* unknown) noexcept {
    // This takes the address of the raw member, not of the holder. The reference that a successful
    // query returns is adopted as it is, so no AddRef follows.
    if (unknown) unknown->QueryInterface(win32::iid_of<T>::value(), reinterpret_cast<void**>(&this->p));
  }
  CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
  CComQIPtr& operator=(const CComQIPtr& other) noexcept {
    CComPtr<T>::operator=(other.p);
    return *this;
  }
};

// Owns one BSTR, freed on destruction. Null stands for the empty text, but an allocated text of
// length 0 is a different, non-null state.
class CComBSTR {
 public:
  CComBSTR() noexcept = default;
  CComBSTR(std::nullptr_t) noexcept {}
  CComBSTR(LPCOLESTR text) : m_str(SysAllocString(text)) {}
  // The length counts UTF-16 units, so the text may contain NULs and needs no terminator.
  CComBSTR(int length, LPCOLESTR text) : m_str(SysAllocStringLen(text, static_cast<UINT>(length))) {}
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& other) {
    if (this != std::addressof(other)) {
      BSTR copy = other.Copy();
      SysFreeString(std::exchange(m_str, copy));
    }
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    if (this != std::addressof(other)) SysFreeString(std::exchange(m_str, std::exchange(other.m_str, nullptr)));
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR text) {
    // The copy is allocated before the old text is freed, so text may point inside the held
    // string, for example two characters in. Copying stops at the first NUL.
    if (text != m_str) SysFreeString(std::exchange(m_str, SysAllocString(text)));
    return *this;
  }

  operator BSTR() const noexcept { return m_str; }
  // Tests for null, not for emptiness: an allocated text of length 0 gives false. Use Length() to
  // find out whether there are characters.
  bool operator!() const noexcept { return m_str == nullptr; }
  // For out-parameters. A text still held is freed first rather than leaked.
  BSTR* operator&() noexcept {
    Empty();
    return &m_str;
  }
  unsigned int Length() const noexcept { return SysStringLen(m_str); }
  // Copies by stored length, so a three-unit text with a NUL in the middle stays three units long.
  // The caller owns the result.
  BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr; }
  void Empty() noexcept { SysFreeString(std::exchange(m_str, nullptr)); }
  void Attach(BSTR text) noexcept {
    if (text != m_str) SysFreeString(std::exchange(m_str, text));
  }
  BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }

  BSTR m_str = nullptr;
};

// A VARIANT that clears itself. A copy that fails leaves VT_ERROR with the HRESULT in scode.
class CComVariant : public VARIANT {
 public:
  // Sets VT_EMPTY. The other constructors delegate here first, so a later VariantClear never acts
  // on an uninitialised type and union.
  CComVariant() noexcept { VariantInit(this); }
  CComVariant(const VARIANT& other) noexcept : CComVariant() { InternalCopy(&other); }
  // A memberwise copy would leave two variants freeing the same BSTR or releasing the same
  // reference.
  CComVariant(const CComVariant& other) noexcept : CComVariant() { InternalCopy(&other); }
  CComVariant(LPCOLESTR text) noexcept : CComVariant() { *this = text; }
  CComVariant(bool value) noexcept : CComVariant() {
    vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so a plain bool must be converted.
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant(LONG value, VARTYPE type = VT_I4) noexcept : CComVariant() {
    // Types other than VT_ERROR are stored as VT_I4, so passing VT_HRESULT also gives VT_I4. For
    // VT_ERROR, lVal shares its bytes with scode.
    vt = type == VT_ERROR ? VT_ERROR : VT_I4;
    lVal = value;
  }
  CComVariant(unsigned int value) noexcept : CComVariant() {
    vt = VT_UI4;
    ulVal = value;
  }
  CComVariant(BYTE value) noexcept : CComVariant() {
    vt = VT_UI1;
    bVal = value;
  }
  CComVariant(SHORT value) noexcept : CComVariant() {
    vt = VT_I2;
    iVal = value;
  }
  CComVariant(LONGLONG value) noexcept : CComVariant() {
    vt = VT_I8;
    llVal = value;
  }
  CComVariant(ULONGLONG value) noexcept : CComVariant() {
    vt = VT_UI8;
    ullVal = value;
  }
  CComVariant(double value) noexcept : CComVariant() {
    vt = VT_R8;
    dblVal = value;
  }
  CComVariant(IUnknown* unknown) noexcept : CComVariant() {
    vt = VT_UNKNOWN;
    punkVal = unknown;
    // Balanced by the release that VariantClear makes for VT_UNKNOWN.
    if (unknown) unknown->AddRef();
  }
  ~CComVariant() { VariantClear(this); }

  CComVariant& operator=(const CComVariant& other) noexcept {
    // VariantCopy clears its destination first, which in a self-assignment would be the source as
    // well.
    if (this != std::addressof(other)) InternalCopy(&other);
    return *this;
  }
  CComVariant& operator=(const VARIANT& other) noexcept {
    if (static_cast<const VARIANT*>(this) != &other) InternalCopy(&other);
    return *this;
  }
  CComVariant& operator=(LPCOLESTR text) noexcept {
    // Copied before the clear, because text may be the BSTR this variant holds.
    BSTR copy = SysAllocString(text);
    VariantClear(this);
    vt = VT_BSTR;
    bstrVal = copy;
    // Null text is no failure: it leaves VT_BSTR with a null string, the empty text. Only a failed
    // allocation turns into VT_ERROR.
    if (!copy && text) {
      vt = VT_ERROR;
      scode = E_OUTOFMEMORY;
    }
    return *this;
  }

  HRESULT Clear() noexcept { return VariantClear(this); }
  // Unlike assignment, this reports a failure to the caller and does not turn the variant into
  // VT_ERROR.
  HRESULT Copy(const VARIANT* source) noexcept { return VariantCopy(this, source); }
  HRESULT Attach(VARIANT* source) noexcept {
    if (!source) return E_INVALIDARG;
    HRESULT hr = VariantClear(this);
    if (FAILED(hr)) return hr;
    *static_cast<VARIANT*>(this) = *source;
    // The bits have moved, so only one side may still own them; VT_EMPTY keeps the source from
    // freeing them later.
    source->vt = VT_EMPTY;
    return S_OK;
  }
  HRESULT Detach(VARIANT* target) noexcept {
    if (!target) return E_POINTER;
    // The target is cleared, so it must be an initialised VARIANT. If clearing fails, this variant
    // keeps its value.
    HRESULT hr = VariantClear(target);
    if (FAILED(hr)) return hr;
    *target = *static_cast<VARIANT*>(this);
    vt = VT_EMPTY;
    return S_OK;
  }

 private:
  void InternalCopy(const VARIANT* source) noexcept {
    HRESULT hr = Copy(source);
    if (FAILED(hr)) {
      // A refused copy can leave the old value in place, so it is freed before the error
      // overwrites it. Copying an array, for instance, ends as VT_ERROR with DISP_E_BADVARTYPE.
      VariantClear(this);
      vt = VT_ERROR;
      scode = hr;
    }
  }
};
