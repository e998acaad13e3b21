#include "dbwrite/parameter_pairing.h"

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

namespace {

// An argument takes its size rounded up to 4 bytes on the stack.
uint64_t stack_size(uint64_t size) { return (size + 3) & ~uint64_t{3}; }

// The last parameter the PDB placed on the stack, with the argument it named: the slots of the
// arguments after it follow from their sizes.
struct stack_anchor_t {
  bool known = false;
  size_t argument = 0;
  int64_t slot = 0;
};

// The argument a parameter at slot names when the order gives it next: next itself unless the
// slot lies exactly where a later argument's does, counted from the anchor over the sizes of
// the arguments between. The arguments skipped lost their parameters. A slot short of next's,
// or between two arguments' (registers, or what the sizes do not tell), changes nothing.
size_t argument_at_slot(const std::vector<uint64_t>& sizes, const stack_anchor_t& anchor, size_t next,
                        int64_t slot) {
  if (!anchor.known || slot == no_stack_slot || next > sizes.size()) return next;
  uint64_t reached = static_cast<uint64_t>(anchor.slot);
  for (size_t a = anchor.argument; a < next; ++a) {
    if (sizes[a] == 0) return next;
    reached += stack_size(sizes[a]);
  }
  size_t at = next;
  while (reached < static_cast<uint64_t>(slot) && at < sizes.size() && sizes[at] != 0)
    reached += stack_size(sizes[at++]);
  return reached == static_cast<uint64_t>(slot) && at < sizes.size() ? at : next;
}

} // namespace

bool is_result_pointer(const std::string& name) { return name == "$ReturnUdt" || name == "__$ReturnUdt"; }

std::vector<int32_t> pair_parameters(size_t argument_count, size_t parameter_count,
                                     const std::function<bool(size_t, size_t)>& same_type,
                                     const std::vector<uint64_t>& argument_sizes,
                                     const std::vector<int64_t>& parameter_slots) {
  std::vector<int32_t> paired(argument_count, no_parameter);
  stack_anchor_t anchor;
  size_t next = 0;
  for (size_t p = 0; p < parameter_count && next < argument_count; ++p) {
    const int64_t slot = p < parameter_slots.size() ? parameter_slots[p] : no_stack_slot;
    size_t a = argument_at_slot(argument_sizes, anchor, next, slot);
    // A parameter whose type no argument from here on has stands for none of them; one whose
    // type only a later argument has names that one.
    while (a < argument_count && !same_type(a, p)) ++a;
    if (a == argument_count) continue;
    paired[a] = static_cast<int32_t>(p);
    if (slot != no_stack_slot) anchor = stack_anchor_t{true, a, slot};
    next = a + 1;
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

void name_arguments_from_scope(std::deque<func_arg_t>& args, const scope_parameters_t& scope,
                               fields_string_t* fields) {
  // The scope's parameters that stand for arguments, in their order.
  std::vector<size_t> listed;
  for (size_t p = 0; p < scope.parameter_count(); ++p)
    if (!is_result_pointer(scope.place(p).name)) listed.push_back(p);
  std::vector<int64_t> parameter_slots(listed.size(), no_stack_slot);
  size_t placed = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    uint32_t cv_register = 0;
    int64_t offset = 0;
    if (scope.register_relative(listed[i], cv_register, offset))
      parameter_slots[i] = parameter_stack_slot(cv_register, offset);
    if (parameter_slots[i] != no_stack_slot) ++placed;
  }
  // One place alone measures nothing: the sizes are wanted only from two on.
  std::vector<uint64_t> sizes;
  if (placed >= 2) {
    sizes.resize(args.size());
    for (size_t a = 0; a < args.size(); ++a) sizes[a] = scope.argument_size(a);
  }
  const std::vector<int32_t> paired = pair_parameters(
      args.size(), listed.size(), [&](size_t a, size_t i) { return scope.same_type(a, listed[i]); }, sizes,
      parameter_slots);
  name_arguments(args, paired, fields, [&](size_t i) { return scope.place(listed[i]); });
}
