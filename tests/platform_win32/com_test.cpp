// BSTR, VARIANT, the ATL holders and object creation.
#include "win32/atl.h"
#include "win32/com.h"
#include "win32/modules.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

const IID IID_ICounted = {0x1c3e0a51, 0x7d2b, 0x4f1e, {0x9a, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
const CLSID CLSID_Counted = {0x1c3e0a52, 0x7d2b, 0x4f1e, {0x9a, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
const CLSID CLSID_DiaSource = {0xe60afbee, 0x502d, 0x46ae, {0x85, 0x8f, 0x82, 0x72, 0xa0, 0x9b, 0xd7, 0x07}};

// An object that counts its references and records its destruction.
struct ICounted : IUnknown {
  virtual int Value() = 0;
};

// An object starts with one reference, which belongs to whoever called new, and deletes itself
// when the last one goes. It must therefore live on the heap. The counter passed in may be null,
// and otherwise has to outlive the object.
class counted_t final : public ICounted {
 public:
  explicit counted_t(int* destroyed) : destroyed_(destroyed) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ICounted) {
      *out = static_cast<ICounted*>(this);
      // A pointer handed out carries its own reference, which the receiver has to release. The
      // failing path adds none and sets the output to null.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because refs_ no longer exists after delete this.
    ULONG n = --refs_;
    if (n == 0) {
      if (destroyed_) ++*destroyed_;
      delete this;
    }
    return n;
  }
  int Value() override { return 42; }
  ULONG refs() const { return refs_; }

 private:
  ULONG refs_ = 1;
  int* destroyed_;
};

int g_factory_destroyed = 0;

// Creation gives one reference and a successful query a second; the Release leaves the caller with
// exactly one. If the query fails, the same Release drops the count from 1 to 0 and destroys the
// object, so nothing leaks.
HRESULT create_counted(REFIID iid, void** out) {
  auto* object = new counted_t(&g_factory_destroyed);
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

HRESULT throwing_factory(REFIID, void**) { throw std::runtime_error("no"); }

// Ties the COM setup to a scope, so it is undone even when a failed ASSERT returns early from the
// test.
struct com_scope_t {
  com_scope_t() { CoInitialize(nullptr); }
  ~com_scope_t() { CoUninitialize(); }
};

} // namespace

// Ties the interface to its IID. Typed calls such as again.CoCreateInstance below name no IID
// themselves.
ZELK_DECLARE_IID(ICounted, IID_ICounted);

TEST(Bstr, AllocationAndLength) {
  BSTR a = SysAllocString(u"hello");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SysStringLen(a), 5u);
  // Five UTF-16 units of two bytes each; the terminator is not counted.
  EXPECT_EQ(SysStringByteLen(a), 10u);
  EXPECT_EQ(a[5], u'\0');
  BSTR b = SysAllocStringLen(u"hello world", 5);
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"hello");
  BSTR embedded = SysAllocStringLen(u"a\0b", 3); // the length prefix, not the NUL, is the length
  EXPECT_EQ(SysStringLen(embedded), 3u);
  // A null source with a length still allocates a string of that length, whereas
  // SysAllocString(nullptr) yields null.
  BSTR blank = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(SysStringLen(blank), 4u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
  BSTR upper = SysAllocString(u"HELLO");
  EXPECT_EQ(VarBstrCmp(a, upper, LOCALE_USER_DEFAULT, 0), VARCMP_GT);
  EXPECT_EQ(VarBstrCmp(a, upper, LOCALE_USER_DEFAULT, NORM_IGNORECASE), VARCMP_EQ);
  // Null counts as empty text, which sorts before a string of four units whatever those contain.
  EXPECT_EQ(VarBstrCmp(nullptr, blank, 0, 0), VARCMP_LT);
  BSTR empty = SysAllocString(u"");
  EXPECT_EQ(VarBstrCmp(nullptr, empty, 0, 0), VARCMP_EQ); // a null BSTR is the empty text
  // The first unit decides, 'a' before 'h', so the embedded NUL plays no part.
  EXPECT_EQ(VarBstrCmp(embedded, a, 0, 0), VARCMP_LT);
  for (BSTR s : {a, b, embedded, blank, upper, empty}) SysFreeString(s);
  SysFreeString(nullptr);
}

TEST(Variant, CopyAndClear) {
  VARIANT src, dst;
  VariantInit(&src);
  VariantInit(&dst);
  EXPECT_EQ(src.vt, VT_EMPTY);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString(u"text");
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(dst.vt, VT_BSTR);
  EXPECT_NE(dst.bstrVal, src.bstrVal); // a deep copy
  EXPECT_EQ(std::u16string(dst.bstrVal), u"text");
  EXPECT_EQ(VariantClear(&src), S_OK);
  EXPECT_EQ(src.vt, VT_EMPTY);
  EXPECT_EQ(std::u16string(dst.bstrVal), u"text");
  EXPECT_EQ(VariantClear(&dst), S_OK);

  // The first reference passes to src without a count. The copy raises it to 2 and the two clears
  // bring it to 0, so the object is destroyed exactly once.
  int destroyed = 0;
  auto* object = new counted_t(&destroyed);
  src.vt = VT_UNKNOWN;
  src.punkVal = object;
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(object->refs(), 2u);
  VariantClear(&dst);
  VariantClear(&src);
  EXPECT_EQ(destroyed, 1);

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = VT_VOID;
  // dst holds a plain value beforehand, to show that an unsupported source is refused before the
  // destination is cleared.
  dst.vt = VT_I4;
  dst.lVal = 7;
  EXPECT_EQ(VariantCopy(&dst, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(dst.vt, VT_I4); // untouched
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  bad.vt = VT_ARRAY | VT_I4;
  EXPECT_EQ(VariantCopy(&dst, &bad), DISP_E_BADVARTYPE);
}

TEST(Atl, CComVariantCopiesAndClears) {
  {
    CComVariant text(u"name");
    EXPECT_EQ(text.vt, VT_BSTR);
    CComVariant copy(text);
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    CComVariant number(LONG(5));
    // Assignment replaces both type and value: the LONG becomes a string with its own buffer.
    number = text;
    EXPECT_EQ(number.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(number.bstrVal), u"name");
  } // ASan sees a leak if any BSTR is left
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x7FF;
  // A constructor has no HRESULT to return, so a failed copy is recorded in the object as VT_ERROR
  // with the failure in scode.
  CComVariant failed(bad);
  EXPECT_EQ(failed.vt, VT_ERROR);
  EXPECT_EQ(failed.scode, DISP_E_BADVARTYPE);
  // The second argument selects the type; the LONG is stored as an error code and not as a number.
  CComVariant error(LONG(E_FAIL), VT_ERROR);
  EXPECT_EQ(error.vt, VT_ERROR);
  CComVariant error_copy(error);
  EXPECT_EQ(error_copy.vt, VT_ERROR);
  EXPECT_EQ(error_copy.scode, E_FAIL);
}

TEST(Atl, CComPtrReferenceCounting) {
  int destroyed = 0;
  auto* raw = new counted_t(&destroyed); // one reference, ours
  {
    CComPtr<ICounted> a;
    a.Attach(raw); // takes our reference over
    EXPECT_EQ(raw->refs(), 1u);
    CComPtr<ICounted> b = a; // copy adds one
    EXPECT_EQ(raw->refs(), 2u);
    CComPtr<ICounted> c(raw); // from a raw pointer adds one
    EXPECT_EQ(raw->refs(), 3u);
    c = c; // self-assignment keeps the count
    EXPECT_EQ(raw->refs(), 3u);
    CComPtr<ICounted> d = std::move(c); // a move does not count
    EXPECT_EQ(raw->refs(), 3u);
    EXPECT_FALSE(c);
    b.Release();
    EXPECT_EQ(raw->refs(), 2u);
    EXPECT_FALSE(b);
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(a.QueryInterface(&unknown), S_OK);
    EXPECT_EQ(raw->refs(), 3u);
    EXPECT_TRUE(a.IsEqualObject(unknown));
    // CopyTo adds a reference for the raw pointer, which no holder will release, hence the
    // explicit Release below.
    ICounted* out = nullptr;
    EXPECT_EQ(a.CopyTo(&out), S_OK);
    EXPECT_EQ(raw->refs(), 4u);
    out->Release();
    ICounted* detached = d.Detach();
    // Detach hands d's reference over without changing the count. The three left are those of a,
    // unknown and detached; after the manual Release the first two go at the end of the block.
    EXPECT_EQ(raw->refs(), 3u);
    detached->Release();
    EXPECT_EQ(a->Value(), 42);
  }
  EXPECT_EQ(destroyed, 1);

  // An out-parameter through operator& releases what was held.
  destroyed = 0;
  CComPtr<ICounted> p;
  p.Attach(new counted_t(&destroyed));
  *&p = new counted_t(&destroyed);
  EXPECT_EQ(destroyed, 1);
  p = nullptr;
  EXPECT_EQ(destroyed, 2);
}

TEST(Atl, CComBSTR) {
  CComBSTR a(u"abc");
  EXPECT_EQ(a.Length(), 3u);
  CComBSTR b = a;
  EXPECT_NE(static_cast<BSTR>(a), static_cast<BSTR>(b));
  EXPECT_EQ(VarBstrCmp(a, b, 0, 0), VARCMP_EQ);
  // Detach makes the caller the owner of the text. Attaching it again gives it back to b, whose
  // destructor then frees it.
  BSTR d = b.Detach();
  EXPECT_FALSE(static_cast<BSTR>(b));
  b.Attach(d);
  *&a = SysAllocString(u"new"); // out-parameter: the old text is freed
  EXPECT_EQ(std::u16string(a), u"new");
}

TEST(Com, CreateInstanceRegistry) {
  // Starting from a non-null value makes the check below meaningful: a failed call has to write
  // null itself.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_Counted, nullptr, CLSCTX_INPROC_SERVER, IID_ICounted, &object), CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);

  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // S_FALSE means already initialised, but it still counts and needs its own CoUninitialize. The
  // first initialisation stays in force after that.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  {
    EXPECT_EQ(CoCreateInstance(CLSID_Counted, nullptr, CLSCTX_INPROC_SERVER, IID_ICounted, &object), REGDB_E_CLASSNOTREG);
    com_register_class(CLSID_Counted, create_counted);
    // The holders live in this inner block so that their objects are released before the
    // destruction count is checked and before CoUninitialize.
    CComPtr<ICounted> counted;
    ASSERT_EQ(CoCreateInstance(CLSID_Counted, nullptr, CLSCTX_INPROC_SERVER, IID_ICounted, reinterpret_cast<void**>(&counted)), S_OK);
    EXPECT_EQ(counted->Value(), 42);
    const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The factory does run here, and its object is destroyed when the query fails; this is one of
    // the three destructions counted at the end.
    EXPECT_EQ(CoCreateInstance(CLSID_Counted, nullptr, CLSCTX_INPROC_SERVER, other, &object), E_NOINTERFACE);
    EXPECT_EQ(CoCreateInstance(CLSID_Counted, counted, CLSCTX_INPROC_SERVER, IID_ICounted, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_Counted, nullptr, CLSCTX_LOCAL_SERVER, IID_ICounted, &object), REGDB_E_CLASSNOTREG);

    // Disabling hides the class but keeps its registration, so enabling it again is enough for the
    // next creation to succeed.
    com_set_class_disabled(CLSID_Counted, true);
    EXPECT_EQ(CoCreateInstance(CLSID_Counted, nullptr, CLSCTX_INPROC_SERVER, IID_ICounted, &object), REGDB_E_CLASSNOTREG);
    com_set_class_disabled(CLSID_Counted, false);
    CComPtr<ICounted> again;
    EXPECT_EQ(again.CoCreateInstance(CLSID_Counted), S_OK);

    com_register_class(CLSID_Counted, throwing_factory); // an exception never leaves CoCreateInstance
    EXPECT_EQ(CoCreateInstance(CLSID_Counted, nullptr, CLSCTX_INPROC_SERVER, IID_ICounted, &object), E_FAIL);
    // Registrations outlast this test, so the class is removed to keep the throwing factory out of
    // later ones.
    com_unregister_class(CLSID_Counted);
  }
  EXPECT_EQ(g_factory_destroyed, 3); // the two held and the one that lacked the interface
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(CLSID_Counted, nullptr, CLSCTX_INPROC_SERVER, IID_ICounted, &object), CO_E_NOTINITIALIZED);
}

TEST(Com, BuiltInDiaServer) {
  com_scope_t com;
  void* object = nullptr;
  com_set_class_disabled(CLSID_DiaSource, true);
  EXPECT_EQ(CoCreateInstance(CLSID_DiaSource, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  // The disabled state is shared as well and has to be lifted before the real creation is tried.
  com_set_class_disabled(CLSID_DiaSource, false);
  // The file name is appended with no separator, so the directory must already end in one.
  std::string path = std::string(win32::own_library_directory()) + "libzelk_dia.so";
  struct stat st;
  HRESULT hr = CoCreateInstance(CLSID_DiaSource, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
  // The expected result depends on whether the library is present beside this one: without it the
  // creation must fail with a module error, with it the creation must succeed.
  if (::stat(path.c_str(), &st) != 0) {
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  } else {
    ASSERT_EQ(hr, S_OK) << path;
    static_cast<IUnknown*>(object)->Release();
  }
}

TEST(Com, GuidFromString) {
  GUID g;
  // Braces are optional and letter case does not matter. The last two groups of the text fill the
  // eight trailing bytes in the order written.
  ASSERT_TRUE(win32::guid_from_string("{e60afbee-502d-46ae-858f-8272a09bd707}", &g));
  EXPECT_EQ(g, CLSID_DiaSource);
  ASSERT_TRUE(win32::guid_from_string("E60AFBEE-502D-46AE-858F-8272A09BD707", &g));
  EXPECT_EQ(g, CLSID_DiaSource);
  // The last group has 11 digits here where 12 are needed; the next string has the right length
  // but ends in characters that are not hex.
  EXPECT_FALSE(win32::guid_from_string("{e60afbee-502d-46ae-858f-8272a09bd70}", &g));
  EXPECT_FALSE(win32::guid_from_string("{e60afbee-502d-46ae-858f-8272a09bd7zz}", &g));
}
