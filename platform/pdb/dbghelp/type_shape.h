// The shape of a type (the type reported for it and its length), worked out once per module.
#pragma once

#include <cstdint>

#include "dbghelp/session.h"

namespace zelk::dbghelp {

// strip_modifiers and type_size of the type, from the module's memo after the first time.
TypeShape type_shape(const Module& module, uint32_t type_id);

}  // namespace zelk::dbghelp
