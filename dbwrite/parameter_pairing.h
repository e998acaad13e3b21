// Which scope parameter names which argument of a function type. A scope may lack parameters
// (the optimiser dropped them, or the engine lists only those with a place), so pairing by
// order alone would hand a name to the wrong argument. A parameter the PDB places on the stack
// names the argument whose slot it is, when their types agree; the others name an argument
// only when their types agree (as each reader compares types, const and volatile aside),
// keeping their order, and one that agrees with no argument left is passed over.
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
// An argument passed in a register, or one past an argument of unknown size; a parameter the
// PDB gives no stack place.
constexpr int64_t no_stack_slot = -1;

// The offset into the stack arguments of a parameter the PDB places at offset from a register:
// EBP, once the frame is set up, lies 8 bytes below the first argument (the saved EBP and the
// return address), the virtual frame (the stack pointer at entry) 4; no_stack_slot for any
// other register, whose place at the arguments the record does not tell.
int64_t parameter_stack_slot(uint32_t cv_register, int64_t offset);

// Where each argument's slot starts among the stack arguments, from the arguments' sizes in
// order: each takes its size rounded up to 4 bytes. Under __fastcall the first two of at most
// 4 bytes travel in ECX and EDX and take none. A size of 0 (unknown) leaves that argument and
// those after it without a slot.
std::vector<int64_t> argument_stack_slots(const std::vector<uint64_t>& sizes, bool fastcall);

// For each of argument_count arguments the index of its parameter (of parameter_count, in
// scope order), or no_parameter. same_type(argument, parameter) compares their types;
// argument_slots and parameter_slots (empty: none known) give the stack places.
std::vector<int32_t> pair_parameters(size_t argument_count, size_t parameter_count,
                                     const std::function<bool(size_t, size_t)>& same_type,
                                     const std::vector<int64_t>& argument_slots = {},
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

// Pairs the arguments with the scope's parameters, by stack place where the PDB gives one and
// by type otherwise, then names and places them as name_arguments does.
void name_arguments_from_scope(std::deque<func_arg_t>& args, bool fastcall, const scope_parameters_t& scope,
                               fields_string_t* fields);
