// Which scope parameter names which argument of a function type. A scope may lack parameters
// (the optimiser dropped them, or the engine lists only those with a place), so pairing by
// order alone would hand a name to the wrong argument: a parameter names an argument only when
// their types agree (as each reader compares types, const and volatile aside), and one that
// agrees with no argument left is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

constexpr int32_t no_parameter = -1;

// For each of argument_count arguments the index of its parameter (of parameter_count, in
// scope order), or no_parameter. same_type(argument, parameter) compares their types.
std::vector<int32_t> pair_parameters(size_t argument_count, size_t parameter_count,
                                     const std::function<bool(size_t, size_t)>& same_type);
