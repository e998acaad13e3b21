// VARIANT initialisation, clearing and copying.
#include "win32/com.h"

namespace {

// The types a VARIANT may hold by value (VT_BYREF may be added to any of them).
bool is_valid_type(VARTYPE vt) {
  // Judge the type without the reference flag; vt itself keeps the flag for the cases that depend
  // on it.
  VARTYPE base = vt & ~VT_BYREF;
  if (base & VT_ARRAY) return false; // no SAFEARRAYs in this system
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
      return !(vt & VT_BYREF);
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    // A VARIANT cannot contain another by value, only point to one.
    case VT_VARIANT:
      return vt & VT_BYREF;
    default:
      return false;
  }
}

} // namespace

extern "C" {

// Overwrites whatever is there without releasing it, so it suits raw memory; a VARIANT that holds
// a value needs VariantClear.
void VariantInit(VARIANTARG* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  if (!is_valid_type(v->vt)) return DISP_E_BADVARTYPE;
  // Switches on the full vt, so VT_BSTR | VT_BYREF lands in default: what a reference points to
  // belongs to someone else and is not freed.
  switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (v->punkVal) v->punkVal->Release();
      break;
    default: break;
  }
  v->vt = VT_EMPTY;
  v->llVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src) {
  if (!dst || !src) return E_INVALIDARG;
  // Clearing dst first would otherwise destroy the source.
  if (dst == src) return S_OK;
  if (!is_valid_type(src->vt)) return DISP_E_BADVARTYPE;
  HRESULT hr = VariantClear(dst);
  if (FAILED(hr)) return hr;
  // Plain values and VT_BYREF pointers need no more than this shallow copy.
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    // Copying by length keeps embedded zeros. If it fails, dst stays VT_EMPTY from the clear
    // above.
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
    src->punkVal->AddRef();
  }
  *dst = copy;
  return S_OK;
}

} // extern "C"
