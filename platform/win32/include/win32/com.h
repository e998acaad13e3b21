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

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr ULONG NORM_IGNORECASE = 0x1;
constexpr LCID LOCALE_USER_DEFAULT = 0x400;
constexpr HRESULT VARCMP_LT = 0, VARCMP_EQ = 1, VARCMP_GT = 2, VARCMP_NULL = 3;

extern "C" {
// Counted per thread: S_OK for the first call, S_FALSE for every further one; each successful
// call is matched by one CoUninitialize.
WIN32_API HRESULT CoInitialize(LPVOID reserved);
WIN32_API HRESULT CoInitializeEx(LPVOID reserved, DWORD model);
WIN32_API void CoUninitialize();
WIN32_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object);

// BSTR: UTF-16, length-prefixed, NUL-terminated; a null BSTR is the empty text.
WIN32_API BSTR SysAllocString(const OLECHAR* text);
WIN32_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
WIN32_API BSTR SysAllocStringByteLen(const char* bytes, UINT length);
WIN32_API UINT SysStringLen(BSTR text);
WIN32_API UINT SysStringByteLen(BSTR text);
WIN32_API void SysFreeString(BSTR text);
// VARCMP_LT/EQ/GT by UTF-16 code units (NORM_IGNORECASE folds Latin letters); a null BSTR is
// the empty text. The locale does not change the order.
WIN32_API HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags);

WIN32_API void VariantInit(VARIANTARG* v);
WIN32_API HRESULT VariantClear(VARIANTARG* v);
// VT_BSTR is copied deeply, VT_UNKNOWN/VT_DISPATCH gain a reference, VT_BYREF is copied as
// it is; arrays and types a VARIANT cannot hold give DISP_E_BADVARTYPE (dst untouched).
// dst is cleared first.
WIN32_API HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src);
}

// In-process servers.
//
// CoCreateInstance looks the class up, in this order: disabled classes fail with
// REGDB_E_CLASSNOTREG; a factory registered with com_register_class is called; a built-in
// server is loaded from its library in the directory of libzelk_win32.so, which stays loaded
// for the life of the process. The built-in servers:
//   {e60afbee-502d-46ae-858f-8272a09bd707} (the DIA data source) -> libzelk_dia.so
// A server library exports
//   extern "C" HRESULT zelk_com_create_instance(REFCLSID clsid, REFIID iid, void** object);
// which creates an object of the class answering iid, stores it with one reference in *object
// and returns S_OK; or stores null and returns a failure (E_NOINTERFACE for an interface the
// class lacks, CLASS_E_CLASSNOTAVAILABLE for a class it does not serve, E_OUTOFMEMORY ...).
// It must not let an exception escape (one that does becomes E_FAIL, or E_OUTOFMEMORY for
// std::bad_alloc). A library that is missing gives HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), one
// that cannot be loaded or lacks the entry CO_E_ERRORINDLL. CoCreateInstance fails with
// CO_E_NOTINITIALIZED on a thread without CoInitialize, with CLASS_E_NOAGGREGATION for an outer
// object, and with REGDB_E_CLASSNOTREG when the context lacks CLSCTX_INPROC_SERVER.
typedef HRESULT (*com_class_factory_t)(REFIID iid, void** object);
typedef HRESULT (*zelk_com_create_instance_t)(REFCLSID clsid, REFIID iid, void** object);
extern "C" {
// Registers (or replaces) the factory of a class; a null factory unregisters it.
WIN32_API void com_register_class(REFCLSID clsid, com_class_factory_t factory);
WIN32_API void com_unregister_class(REFCLSID clsid);
// Makes a class unavailable (zelk's --no-dia): CoCreateInstance then fails with REGDB_E_CLASSNOTREG.
WIN32_API void com_set_class_disabled(REFCLSID clsid, bool disabled);
}

namespace win32 {
// Parses "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional); false when malformed.
WIN32_API bool guid_from_string(const char* text, GUID* guid);
} // namespace win32
