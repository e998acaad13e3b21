// The size of a structure by its type id, which a data item of a structure needs. The
// structures lie above the database: they register the answer here instead of the byte
// entry points calling up into them; until they do, a structure has no size (0).
#pragma once

#include "zelk/host_types.h"

namespace zelk {

using StructureSize = address_size_t (*)(type_id_t id);

void answer_structure_sizes(StructureSize size);

}  // namespace zelk
