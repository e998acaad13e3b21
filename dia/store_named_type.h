// DIA::StoreNamedType: the type of a DIA symbol stored under a name in the local type library.
#pragma once

#include <cstdint>

#include "dia/com_holders.h"

namespace DIA {

// save_named_type of the converted type (the other arguments passed on): 0 stored, the id of
// a structure or enumeration of that name, or -1; -1 also for a null symbol, an absent or
// empty name, a type that converts to nothing, or any failure.
int32_t StoreNamedType(const char* name, const com_ptr_holder_t<IDiaSymbol>& symbol, int flags = 1,
                       const uint32_t* sclass = nullptr, const char* cmt = nullptr, uint32_t value = 0);

} // namespace DIA
