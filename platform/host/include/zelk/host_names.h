// Names of addresses, the name validator and the demangler.
#pragma once

#include "zelk/host_types.h"

extern "C" {
// Copies the name of ea (as seen from `from`, NO_ADDRESS for none) into buf; 0 when unnamed.
ZELK_HOST_API size_t host_get_name(address_t from, address_t ea, char* buf, size_t size);
// Names ea; fails for an invalid name, one that another address bears, or one of
// max_length characters or more (plug-ins pass 512; 0: no limit but the host's own, 511).
// An empty name removes the name.
ZELK_HOST_API bool host_set_name(address_t ea, const char* name, int max_length);
// Corrects a name in place (never longer); nonzero when the result is acceptable.
ZELK_HOST_API int host_validate_name(char* name);
// The address bearing this name, NO_ADDRESS when none.
ZELK_HOST_API address_t host_name_address(const char* name);
// Demangles into out (size bytes); > 0 on success. A compiler string-literal symbol gives
// "`string'". options: the database's demangler options (bit 0: short form).
ZELK_HOST_API int host_demangle_name(char* out, size_t size, const char* name, uint32_t options);
// What a (mangled) name denotes: 0 code, 1 data, 2 not known from the name alone.
ZELK_HOST_API int host_name_kind(const char* name);
}
