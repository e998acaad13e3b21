// One argument (or the result) of a function type while a converter builds it.
#pragma once

#include "dbwrite/arg_location.h"
#include "dbwrite/type_string.h"

struct func_arg_t {
  type_string_t type;
  arg_location_t location;  // 0: no location
};
