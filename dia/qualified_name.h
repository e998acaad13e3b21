// The name a user-defined type, enumeration or typedef is stored under: its own name after
// those of the classes around it, joined by "::".
#pragma once

#include <string>

#include "dia/com_holders.h"

namespace DIA {

// "" for a null symbol or one without a usable name; an unnamed part is "__unnamed$%08lx".
std::string QualifiedTypeName(const com_ptr_holder_t<IDiaSymbol>& symbol);

} // namespace DIA
