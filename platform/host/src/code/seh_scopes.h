// Structured exception handling frames of Visual Studio code: the filter and handler
// blocks of a function's __try scopes.
//
// Those blocks lie in the function, after its return, and no flow from the entry reaches
// them: only the scope table does, which the prologue names.
//   push locals; push offset scope_table; call frame_helper   (__SEH_prolog4, __SEH_prolog)
//   push ebp; mov ebp, esp; push -1 or -2; push offset scope_table; push offset handler;
//   mov eax, fs:[0] ...                                        (the frame built in place)
//   mov [ebp-16], -1; mov [ebp-20], offset scope_table; mov [ebp-24], offset handler;
//   mov reg, fs:[0] ...                                        (clang: stores into the frame;
//                                     with -2 the table is stored xor the security cookie)
// The helper is known by its own first instructions (push offset handler; push fs:[0]),
// not by its name, which the analysis may not have yet. The table's form follows from the
// top try level of its first record: -2 in the newer form, after a header of four cookie
// offsets; -1 in the older form, with no header. Records are {enclosing level, filter,
// handler}, the filter 0 for a __finally; they are read until the first that cannot be
// one (a level that encloses nothing before it, a filter or handler outside the code). Clang
// makes each filter a function of its own: there a filter may lie anywhere in the code.
#pragma once

#include <vector>

#include "zelk/host_types.h"

namespace zelk::code {

// Appends to out the filter and handler addresses named by the scope table of the function
// starting at start, those in (start, limit) only; nothing when its prologue builds no such
// frame.
void add_seh_scope_entries(address_t start, address_t limit, std::vector<address_t>& out);

}  // namespace zelk::code
