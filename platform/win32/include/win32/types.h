// Windows value types with their Windows widths (LLP64): DWORD, LONG and ULONG are 32-bit.
// Wide text is UTF-16 (char16_t), never wchar_t.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(ZELK_WIN32_BUILD)
// Fixes the widths and the result conventions that the rest of the layer is written in, so that
// code meant for Windows keeps its data layouts on a system where long is 64-bit. The integer
// names rest on the fixed-width types of cstdint, and the pointer-sized ones on uintptr_t and
// intptr_t. Results travel in two number spaces, plain Win32 codes and signed HRESULTs, and
// HRESULT_FROM_WIN32 leads from the first to the second. When the library itself is built, this
// macro exports a symbol even if the build hides symbols by default.
#define WIN32_API __attribute__((visibility("default")))
#else
#define WIN32_API
#endif

#define WINAPI
#define STDMETHODCALLTYPE
#define CALLBACK

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t DWORD64;
typedef uint64_t ULONG64;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
// A 32-bit integer and not bool, so any nonzero value counts as true; test it against zero and not
// against TRUE.
typedef int32_t BOOL;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef char CHAR;
typedef char16_t WCHAR;
typedef char16_t OLECHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef const OLECHAR* LPCOLESTR;
// To the compiler this is the same type as OLECHAR*, so it accepts a plain text where a BSTR is
// expected. The length functions read the word before the text, so only a pointer from the
// SysAlloc functions will do.
typedef OLECHAR* BSTR;
typedef void* LPVOID;
typedef void* PVOID;
typedef DWORD* LPDWORD;
typedef UINT* PUINT;
typedef BOOL* LPBOOL;
typedef BYTE* LPBYTE;
typedef const void* LPCVOID;
typedef void* HANDLE;
// Wide enough to hold a pointer, unlike DWORD, which would cut off the upper half of a 64-bit
// address.
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t SIZE_T;
typedef intptr_t LONG_PTR;
typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef uint32_t LCID;
typedef double DATE;
// Half as wide as BOOL, and by COM convention true is -1 (all bits set), so the two are not
// interchangeable in a structure.
typedef int16_t VARIANT_BOOL;
typedef uint16_t VARTYPE;

// Declared but not defined here, which makes HINSTANCE a pointer type of its own: other pointers
// do not convert to it without a cast.
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef void* HLOCAL;
// A function of unknown type (void(*)() so that casting it to the real type draws no warning).
typedef void (*FARPROC)();

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// 16 bytes with no padding (4 + 2 + 2 + 8). The first three fields are numbers in the machine's
// byte order, Data4 is a plain byte sequence.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// Both views share the same 8 bytes. On a little-endian machine Lo is the lower half of int64: -1
// reads as Lo 0xFFFFFFFF and Hi -1.
union CY {
  struct {
    uint32_t Lo;
    int32_t Hi;
  };
  int64_t int64;
};

// HRESULTs.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The cast turns the top bit into the sign, so each failure code is a negative number, which is
// what FAILED tests.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);

// S_FALSE (1) succeeds too, so comparing with S_OK is a stricter test than this one.
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Zero stays S_OK. Other codes keep their low 16 bits under 0x8007: 126 (0x7E) becomes 0x8007007E,
// and 14 gives the same number as E_OUTOFMEMORY.
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
  return e == 0 ? 0 : static_cast<HRESULT>((e & 0xFFFFu) | 0x80070000u);
}

// Win32 error codes.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
