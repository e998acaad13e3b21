// The answers of SymGetTypeInfo and SymGetTypeInfoEx: which TI_* requests a symbol answers,
// and their values, from the symbol's properties in the PDB model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbghelp/dbghelp.h"
#include "dbghelp/session.h"

namespace zelk::dbghelp {

struct TypeInfoAnswer {
  enum Kind { number, name, value } kind = number;
  uint64_t n = 0;
  std::string text;  // name: UTF-8
  pdb::Constant constant;
};

// The width of the answer to a request (what SymGetTypeInfo writes, what a batched request
// must ask for); 0 for a request that has no fixed answer (TI_FINDCHILDREN, the equivalence
// tests).
size_t answer_width(IMAGEHLP_SYMBOL_TYPE_INFO request);

// The answer of the symbol to the request; false when the symbol does not answer it.
bool type_info_answer(const Module& module, const pdb::Symbol& symbol, IMAGEHLP_SYMBOL_TYPE_INFO request,
                      TypeInfoAnswer& out);

// Writes an answer of answer_width(request) bytes at out: a name is a LocalAlloc'ed UTF-16 text,
// a value a VARIANT built in place. False when the name cannot be allocated.
bool write_answer(IMAGEHLP_SYMBOL_TYPE_INFO request, const TypeInfoAnswer& answer, void* out);

// The ids TI_FINDCHILDREN lists for the symbol (and TI_GET_CHILDRENCOUNT counts); false for a
// symbol that has no children list.
bool type_children(const Module& module, const pdb::Symbol& symbol, std::vector<uint32_t>& out);

}  // namespace zelk::dbghelp
