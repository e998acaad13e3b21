// Which scope parameter names which argument of a function type. A scope may lack parameters
// (the optimiser dropped them, or the engine lists only those with a place), so pairing by
// order alone would hand a name to the wrong argument: a parameter names an argument only when
// their types agree (as each reader compares types, const and volatile aside), and one that
// agrees with no argument left is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "dbwrite/func_arg.h"
#include "dbwrite/type_string.h"

constexpr int32_t no_parameter = -1;

// For each of argument_count arguments the index of its parameter (of parameter_count, in
// scope order), or no_parameter. same_type(argument, parameter) compares their types.
std::vector<int32_t> pair_parameters(size_t argument_count, size_t parameter_count,
                                     const std::function<bool(size_t, size_t)>& same_type);

// What a parameter gives the argument it names: its name and, when it lives in a register,
// that CodeView register.
struct parameter_place_t {
  std::string name;
  bool enregistered = false;
  uint32_t cv_register = 0;
};

// Places the arguments in their paired parameters' registers and appends their names to
// fields (when given): an argument without a parameter gets no place and, before a named one,
// an empty name. parameter(index) describes a parameter of the scope.
void name_arguments(std::deque<func_arg_t>& args, const std::vector<int32_t>& paired, fields_string_t* fields,
                    const std::function<parameter_place_t(size_t)>& parameter);
