/*
 * Tries to make a function at each given address and sorts the failures into two sets, by whether
 * the address has a byte value at all. The sets last until cleared, and the warning text is built
 * from their sizes.
 */
#include "dbwrite/pdb_function.h"

#include "dbwrite/function_over_code.h"
#include "dbwrite/loader_counters.h"
#include "zelk/host_bytes.h"
#include "zelk/host_functions.h"

std::set<uint32_t> functions_without_code;
std::set<uint32_t> functions_without_instruction;

namespace {

// The reason must end in "at ", since the address word is appended directly after it.
std::string not_made_text(size_t count, const char* why) {
  return std::to_string(count) + (count == 1 ? " function" : " functions") + " of the PDB could not be made: " + why +
         (count == 1 ? "its address" : "their addresses");
}

}  // namespace

void clear_unmade_functions() {
  functions_without_code.clear();
  functions_without_instruction.clear();
}

void make_pdb_function(uint32_t address, uint64_t size) {
  if (!(host_get_flags(address) & HOST_FF_VALUE)) {
    functions_without_code.insert(address);
    return;
  }
  if (make_function_over_code(address, size)) {
    ++function_count;
    return;
  }
  // Not made and none there before: the host could make no instruction of the bytes.
  const host_function_record_t* there = host_function_at(address);
  // A function already starting here is no failure; one that merely covers the address from an
  // earlier start still counts as one.
  if (!there || there->start != address) functions_without_instruction.insert(address);
}

std::string functions_without_code_text() {
  std::string text;
  if (!functions_without_code.empty())
    text = not_made_text(functions_without_code.size(), "the executable's file holds no code at ");
  if (!functions_without_instruction.empty())
    text += (text.empty() ? "" : "; ") +
            not_made_text(functions_without_instruction.size(), "no instruction can be made of the executable's bytes at ");
  return text;
}
