// A stand-in for the parts of DbgHelp the symbols and frames passes use: module symbols per
// option set, the symbols of a scope, and the calls made. Installed through the entry
// pointers of the binding, removed again at destruction.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dbghelp/dbghelp.h"

namespace passes_test {

struct fake_symbol {
  std::string name;
  uint64_t address = 0;
  ULONG tag = 0;
  ULONG size = 0;
  ULONG type_index = 0;
  ULONG flags = 0;
  ULONG reg = 0;
  ULONG callback_size = 0;  // the symbol-size argument of the callback
};

class fake_symbol_handler {
public:
  fake_symbol_handler();
  ~fake_symbol_handler();
  fake_symbol_handler(const fake_symbol_handler&) = delete;
  fake_symbol_handler& operator=(const fake_symbol_handler&) = delete;

  std::vector<fake_symbol> all;      // listed under any options without SYMOPT_PUBLICS_ONLY
  std::vector<fake_symbol> publics;  // listed under SYMOPT_PUBLICS_ONLY
  std::map<uint64_t, std::vector<fake_symbol>> scopes;  // by scope address
  // Module enumerations that fail (by their number from 0) and the error they leave.
  std::vector<int> failing_enumerations;
  DWORD failure_error = 87;

  // What was called.
  std::vector<DWORD> options_set;
  std::vector<uint64_t> contexts_set;  // SymSetContext addresses, 0 for a reset
  std::vector<uint64_t> module_bases;  // base of every module enumeration
  int module_enumerations = 0;

  static fake_symbol_handler* current;
  DWORD options = 0;
  uint64_t context = 0;
};

} // namespace passes_test
