#include "dbwrite/parameter_pairing.h"

#include "dbwrite/codeview_numbers.h"
#include "dbwrite/cv_registers.h"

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

void name_arguments(std::deque<func_arg_t>& args, const std::vector<int32_t>& paired, fields_string_t* fields,
                    const std::function<parameter_place_t(size_t)>& parameter) {
  size_t named = 0;
  for (size_t i = 0; i < paired.size() && i < args.size(); ++i)
    if (paired[i] != no_parameter) named = i + 1;
  for (size_t i = 0; i < named; ++i) {
    if (paired[i] == no_parameter) {
      if (fields) fields->append_name(std::string());
      continue;
    }
    const parameter_place_t place = parameter(static_cast<size_t>(paired[i]));
    if (place.enregistered)
      args[i].location = place.cv_register == codeview::CV_REG_EDXEAX
                             ? arg_location_t(0, 2)
                             : arg_location_t(cv_reg_to_host_reg(place.cv_register), -1);
    if (fields) fields->append_name(place.name);
  }
}
