// COM and OLE automation: IUnknown, class objects, BSTR and VARIANT.
#pragma once

#include "win32/types.h"

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default; // released through Release(), never deleted directly
};

extern "C" WIN32_API const IID IID_IUnknown;

// VARIANT types.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
  VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
  VT_DECIMAL = 14, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21,
  VT_INT = 22, VT_UINT = 23, VT_VOID = 24, VT_HRESULT = 25, VT_PTR = 26,
  VT_ARRAY = 0x2000, VT_BYREF = 0x4000,
};

struct VARIANT {
  VARTYPE vt;                // +0
  WORD wReserved1, wReserved2, wReserved3;
  union {                    // +8
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    void* byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
  };
};
static_assert(offsetof(VARIANT, llVal) == 8);
typedef VARIANT VARIANTARG;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr LCID LOCALE_USER_DEFAULT = 0x400;
constexpr HRESULT VARCMP_LT = 0, VARCMP_EQ = 1, VARCMP_GT = 2, VARCMP_NULL = 3;

extern "C" {
WIN32_API HRESULT CoInitialize(LPVOID reserved);
WIN32_API void CoUninitialize();
WIN32_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object);

// BSTR: UTF-16, length-prefixed, NUL-terminated; a null BSTR is the empty text.
WIN32_API BSTR SysAllocString(const OLECHAR* text);
WIN32_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
WIN32_API UINT SysStringLen(BSTR text);
WIN32_API void SysFreeString(BSTR text);
WIN32_API HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags);

WIN32_API void VariantInit(VARIANTARG* v);
WIN32_API HRESULT VariantClear(VARIANTARG* v);
WIN32_API HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src);
}

// Registration of in-process COM servers (our own engines register their classes here).
// The factory creates an object answering iid, or fails with an HRESULT.
typedef HRESULT (*com_class_factory_t)(REFIID iid, void** object);
extern "C" {
WIN32_API void com_register_class(REFCLSID clsid, com_class_factory_t factory);
WIN32_API void com_unregister_class(REFCLSID clsid);
// Makes a class unavailable (CoCreateInstance then fails with REGDB_E_CLASSNOTREG).
WIN32_API void com_set_class_disabled(REFCLSID clsid, bool disabled);
}
