#include "dbwrite/parameter_pairing.h"

#include <algorithm>

#include "dbwrite/codeview_numbers.h"
#include "dbwrite/cv_registers.h"

int64_t parameter_stack_slot(uint32_t cv_register, int64_t offset) {
  int64_t below_first = 0;
  switch (cv_register) {
  case codeview::CV_REG_EBP: below_first = 8; break;
  case codeview::CV_ALLREG_VFRAME: below_first = 4; break;
  default: return no_stack_slot;
  }
  return offset >= below_first ? offset - below_first : no_stack_slot;
}

std::vector<int64_t> argument_stack_slots(const std::vector<uint64_t>& sizes, bool fastcall) {
  std::vector<int64_t> slots(sizes.size(), no_stack_slot);
  int in_registers = fastcall ? 2 : 0;
  uint64_t next = 0;
  for (size_t a = 0; a < sizes.size(); ++a) {
    if (sizes[a] == 0) break;
    if (in_registers > 0 && sizes[a] <= 4) {
      --in_registers;
      continue;
    }
    slots[a] = static_cast<int64_t>(next);
    next += (sizes[a] + 3) & ~uint64_t{3};
  }
  return slots;
}

namespace {

// By type alone, over the arguments and parameters listed, keeping their order.
void pair_by_type(const std::vector<size_t>& arguments, const std::vector<size_t>& parameters,
                  const std::function<bool(size_t, size_t)>& same_type, std::vector<int32_t>& paired) {
  size_t next = 0;
  const auto fits_later = [&](size_t from, size_t parameter) {
    for (size_t a = from; a < arguments.size(); ++a)
      if (same_type(arguments[a], parameter)) return true;
    return false;
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const size_t a = arguments[i];
    // A parameter no argument from here on can take stands for none of them.
    while (next < parameters.size() && !same_type(a, parameters[next]) && !fits_later(i + 1, parameters[next]))
      ++next;
    if (next < parameters.size() && same_type(a, parameters[next]))
      paired[a] = static_cast<int32_t>(parameters[next++]);
  }
}

} // namespace

std::vector<int32_t> pair_parameters(size_t argument_count, size_t parameter_count,
                                     const std::function<bool(size_t, size_t)>& same_type,
                                     const std::vector<int64_t>& argument_slots,
                                     const std::vector<int64_t>& parameter_slots) {
  std::vector<int32_t> paired(argument_count, no_parameter);
  std::vector<bool> placed(parameter_count, false);
  for (size_t p = 0; p < parameter_count && p < parameter_slots.size(); ++p) {
    if (parameter_slots[p] == no_stack_slot) continue;
    const size_t limit = std::min(argument_count, argument_slots.size());
    for (size_t a = 0; a < limit; ++a) {
      if (argument_slots[a] != parameter_slots[p]) continue;
      // A place at an argument of another type is not believed: the slots are reckoned
      // without what the type list leaves out.
      if (paired[a] == no_parameter && same_type(a, p)) {
        paired[a] = static_cast<int32_t>(p);
        placed[p] = true;
      }
      break;
    }
  }
  std::vector<size_t> arguments, parameters;
  for (size_t a = 0; a < argument_count; ++a)
    if (paired[a] == no_parameter) arguments.push_back(a);
  for (size_t p = 0; p < parameter_count; ++p)
    if (!placed[p]) parameters.push_back(p);
  pair_by_type(arguments, parameters, same_type, paired);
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

void name_arguments_from_scope(std::deque<func_arg_t>& args, bool fastcall, const scope_parameters_t& scope,
                               fields_string_t* fields) {
  const size_t parameters = scope.parameter_count();
  std::vector<int64_t> parameter_slots(parameters, no_stack_slot);
  bool placed = false;
  for (size_t p = 0; p < parameters; ++p) {
    uint32_t cv_register = 0;
    int64_t offset = 0;
    if (scope.register_relative(p, cv_register, offset)) parameter_slots[p] = parameter_stack_slot(cv_register, offset);
    placed = placed || parameter_slots[p] != no_stack_slot;
  }
  std::vector<int64_t> argument_slots;
  if (placed) {
    std::vector<uint64_t> sizes(args.size());
    for (size_t a = 0; a < args.size(); ++a) sizes[a] = scope.argument_size(a);
    argument_slots = argument_stack_slots(sizes, fastcall);
  }
  const std::vector<int32_t> paired = pair_parameters(
      args.size(), parameters, [&](size_t a, size_t p) { return scope.same_type(a, p); }, argument_slots,
      parameter_slots);
  name_arguments(args, paired, fields, [&](size_t p) { return scope.place(p); });
}
