// A DIA pass ends the whole load early when the user cancels in the wait box.
#pragma once

#include "dia/state/load_result.h"
#include "plugin/glue/ui_requests.h"

namespace DIA {

inline void check_cancel() {
  if (user_cancelled()) throw load_result::ended_early;
}

} // namespace DIA
