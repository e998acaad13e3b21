// The OLE Automation types that PDB base types 25, 26, 30 and 31 stand for: "CURRENCY",
// "DATE", "BSTR" and "HRESULT", made sure of before a converter refers to them by name.
// Each stored typedef counts in typedef_count; nothing is cached between calls.
#pragma once

#include <cstdint>

// True when the type exists or was stored now; no exception leaves them.
bool ensure_bstr_type();
bool ensure_hresult_type();
bool ensure_date_type();
bool ensure_currency_type();
// The id of the node named "CY", else of the union "CY" made now (with its anonymous
// structure {Lo, Hi}); -1 when a new structure cannot be fetched.
int32_t ensure_cy_type();
