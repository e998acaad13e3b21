/*
 * Reads the VARIANT field that its type tag selects and widens it to 64 bits.
 */
#include "dbwrite/variant_int.h"

int64_t variant_to_int64(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return static_cast<int8_t>(v.cVal);
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return v.llVal;
    // Values above INT64_MAX keep their bits and come out negative.
    case VT_UI8: return static_cast<int64_t>(v.ullVal);
    default: return 0;
  }
}
