// What both DIA loaders do around their road: COM up, the road run with its data source,
// every exit turned into a result, and the same clean-up after it.
#pragma once

#include <cstdint>

#include "dia/com_holders.h"

namespace DIA {

typedef int32_t (*load_road_t)(com_ptr_holder_t<IDiaDataSource>& data_source, void* context);

// -7 when COM cannot be initialised (nothing else is done); otherwise the road's result, a
// thrown integer, or -1 for any other exception, after the road's state and the data source
// are released, the session is released and cleared, the guard sets are emptied, every
// wait box is closed and COM is uninitialised.
int32_t RunDiaLoad(load_road_t road, void* context);

} // namespace DIA
