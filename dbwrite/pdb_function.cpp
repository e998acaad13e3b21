#include "dbwrite/pdb_function.h"

#include "dbwrite/function_over_code.h"
#include "dbwrite/loader_counters.h"
#include "zelk/host_bytes.h"

std::set<uint32_t> functions_without_code;

void make_pdb_function(uint32_t address, uint64_t size) {
  if (!(host_get_flags(address) & HOST_FF_VALUE)) {
    functions_without_code.insert(address);
    return;
  }
  if (make_function_over_code(address, size)) ++function_count;
}

std::string functions_without_code_text() {
  const size_t count = functions_without_code.size();
  if (count == 0) return {};
  return std::to_string(count) + (count == 1 ? " function" : " functions") +
         " of the PDB could not be made: the executable's file holds no code at " +
         (count == 1 ? "its address" : "their addresses");
}
