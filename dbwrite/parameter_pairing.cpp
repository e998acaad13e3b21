#include "dbwrite/parameter_pairing.h"

std::vector<int32_t> pair_parameters(size_t argument_count, size_t parameter_count,
                                     const std::function<bool(size_t, size_t)>& same_type) {
  std::vector<int32_t> paired(argument_count, no_parameter);
  size_t next = 0;
  const auto fits_later = [&](size_t from, size_t parameter) {
    for (size_t a = from; a < argument_count; ++a)
      if (same_type(a, parameter)) return true;
    return false;
  };
  for (size_t a = 0; a < argument_count; ++a) {
    // A parameter no argument from here on can take stands for none of them.
    while (next < parameter_count && !same_type(a, next) && !fits_later(a + 1, next)) ++next;
    if (next < parameter_count && same_type(a, next)) paired[a] = static_cast<int32_t>(next++);
  }
  return paired;
}
