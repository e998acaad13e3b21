// The COM holders of the DIA back-end: counted interface pointers and VARIANTs in ATL's
// manner, and the interface ids that QueryInterface through a holder needs.
#pragma once

#include "dia/dia_interfaces.h"
#include "win32/atl.h"

// One counted reference or null. A copy adds a reference, assignment adds one to the new
// pointer before releasing the old, and the address of an empty holder is a getter's
// out-parameter.
template <typename T>
using com_ptr_holder_t = CComPtr<T>;

// One VARIANT, cleared on destruction; a copy that fails becomes VT_ERROR with the code.
typedef CComVariant variant_holder_t;

ZELK_DECLARE_IID(IDiaDataSource, IID_IDiaDataSource);
ZELK_DECLARE_IID(IDiaSession, IID_IDiaSession);
ZELK_DECLARE_IID(IDiaSymbol, IID_IDiaSymbol);
ZELK_DECLARE_IID(IDiaEnumSymbols, IID_IDiaEnumSymbols);
ZELK_DECLARE_IID(IDiaEnumTables, IID_IDiaEnumTables);
ZELK_DECLARE_IID(IDiaTable, IID_IDiaTable);
ZELK_DECLARE_IID(IDiaSourceFile, IID_IDiaSourceFile);
ZELK_DECLARE_IID(IDiaEnumSourceFiles, IID_IDiaEnumSourceFiles);
ZELK_DECLARE_IID(IDiaLineNumber, IID_IDiaLineNumber);
ZELK_DECLARE_IID(IDiaEnumLineNumbers, IID_IDiaEnumLineNumbers);
ZELK_DECLARE_IID(IDiaFrameData, IID_IDiaFrameData);
ZELK_DECLARE_IID(IDiaEnumFrameData, IID_IDiaEnumFrameData);
ZELK_DECLARE_IID(IDiaSegment, IID_IDiaSegment);
ZELK_DECLARE_IID(IDiaEnumSegments, IID_IDiaEnumSegments);
ZELK_DECLARE_IID(IDiaSectionContrib, IID_IDiaSectionContrib);
ZELK_DECLARE_IID(IDiaEnumSectionContribs, IID_IDiaEnumSectionContribs);
ZELK_DECLARE_IID(IDiaInjectedSource, IID_IDiaInjectedSource);
ZELK_DECLARE_IID(IDiaEnumInjectedSources, IID_IDiaEnumInjectedSources);
