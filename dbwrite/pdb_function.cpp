#include "dbwrite/pdb_function.h"

#include "dbwrite/function_over_code.h"
#include "dbwrite/loader_counters.h"
#include "zelk/host_bytes.h"

uint32_t functions_without_code = 0;

void make_pdb_function(uint32_t address, uint64_t size) {
  if (!(host_get_flags(address) & HOST_FF_VALUE)) {
    ++functions_without_code;
    return;
  }
  if (make_function_over_code(address, size)) ++function_count;
}

std::string functions_without_code_text() {
  if (functions_without_code == 0) return {};
  return std::to_string(functions_without_code) + (functions_without_code == 1 ? " function" : " functions") +
         " of the PDB could not be made: the executable's file holds no code at " +
         (functions_without_code == 1 ? "its address" : "their addresses");
}
