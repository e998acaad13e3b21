// Which scope parameter names which argument of a function type. The PDB lists a function's
// parameters in argument order, so the k-th parameter names the k-th argument; the object
// pointer and a hidden result pointer are no arguments of the prototype (the readers do not
// call the object pointer a parameter, the result pointer is known by its name). Two things
// interrupt that order, and neither reorders it: a parameter the optimiser dropped from the
// list, which the stack places of the parameters around it show (the place of a parameter lies
// past the argument the order gives it, by exactly the sizes of the arguments between); and a
// parameter whose type agrees with no argument left (as each reader compares types, const and
// volatile aside), which names none. A stack place is only ever measured from another
// parameter's: the calling convention the type declares is not the one the optimiser may have
// used (arguments in ECX and EDX), and the object or result pointer may take the first slots.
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
// A parameter the PDB gives no place among the stack arguments.
constexpr int64_t no_stack_slot = -1;

// The offset into the stack arguments of a parameter the PDB places at offset from a register:
// EBP, once the frame is set up, lies 8 bytes below the first stack slot (the saved EBP and the
// return address), the virtual frame (the stack pointer at entry) 4; no_stack_slot for any
// other register, whose place at the arguments the record does not tell.
int64_t parameter_stack_slot(uint32_t cv_register, int64_t offset);

// Whether a parameter of that name is the pointer Visual Studio passes for a structure
// returned by value: the scope lists it among the parameters, the prototype has no argument
// for it.
bool is_result_pointer(const std::string& name);

// For each of argument_count arguments the index of its parameter (of parameter_count, in
// scope order), or no_parameter. same_type(argument, parameter) compares their types;
// argument_sizes gives the arguments' byte sizes (0: unknown) and parameter_slots the
// parameters' stack slots (empty: none known), from which dropped parameters are seen.
std::vector<int32_t> pair_parameters(size_t argument_count, size_t parameter_count,
                                     const std::function<bool(size_t, size_t)>& same_type,
                                     const std::vector<uint64_t>& argument_sizes = {},
                                     const std::vector<int64_t>& parameter_slots = {});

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

// A function type's arguments and its scope's parameters as a back-end reads them: the
// adapter each converter implements over its own records.
class scope_parameters_t {
public:
  virtual size_t parameter_count() const = 0;
  // Whether the types of an argument (of the function type) and a parameter agree.
  virtual bool same_type(size_t argument, size_t parameter) const = 0;
  // The byte size of an argument's type; 0 when unknown.
  virtual uint64_t argument_size(size_t argument) const = 0;
  // True when the PDB places the parameter at offset from a register.
  virtual bool register_relative(size_t parameter, uint32_t& cv_register, int64_t& offset) const = 0;
  virtual parameter_place_t place(size_t parameter) const = 0;

protected:
  ~scope_parameters_t() = default;
};

// Pairs the arguments with the scope's parameters as pair_parameters does, the stack slots and
// argument sizes read through the adapter, then names and places them as name_arguments does.
void name_arguments_from_scope(std::deque<func_arg_t>& args, const scope_parameters_t& scope,
                               fields_string_t* fields);
