// The kinds of module symbol record the scope tree is built from.
#pragma once

#include <cstdint>

#include <llvm/DebugInfo/CodeView/CodeView.h>

namespace zelk::pdb {

using SK = llvm::codeview::SymbolKind;

// load_module expects these at module level only: one met while scopes are open ends all of them.
inline bool is_procedure(uint16_t k) {
  switch (static_cast<SK>(k)) {
    case SK::S_GPROC32: case SK::S_LPROC32: case SK::S_GPROC32_ID: case SK::S_LPROC32_ID:
    case SK::S_LPROC32_DPC: case SK::S_LPROC32_DPC_ID:
      return true;
    default:
      return false;
  }
}

// A subset of is_procedure, without the two S_GPROC32 kinds.
inline bool is_local_procedure(uint16_t k) {
  switch (static_cast<SK>(k)) {
    case SK::S_LPROC32: case SK::S_LPROC32_ID: case SK::S_LPROC32_DPC: case SK::S_LPROC32_DPC_ID:
      return true;
    default:
      return false;
  }
}

inline bool opens_scope(uint16_t k) {
  if (is_procedure(k)) return true;
  switch (static_cast<SK>(k)) {
    case SK::S_BLOCK32: case SK::S_THUNK32: case SK::S_INLINESITE: case SK::S_INLINESITE2:
    case SK::S_SEPCODE: case SK::S_WITH32:
      return true;
    default:
      return false;
  }
}

// The end is not matched with its opener: load_module pops the innermost scope on any of the
// three, and pops nothing when no scope is open.
inline bool closes_scope(uint16_t k) {
  switch (static_cast<SK>(k)) {
    case SK::S_END: case SK::S_PROC_ID_END: case SK::S_INLINESITE_END:
      return true;
    default:
      return false;
  }
}

// Each kind here must be in opens_scope too, since load_module counts them up on push and down on
// pop. While the count is above zero, variables are kept out of pair_twins.
inline bool is_inline_site(uint16_t k) {
  return static_cast<SK>(k) == SK::S_INLINESITE || static_cast<SK>(k) == SK::S_INLINESITE2 ||
         static_cast<SK>(k) == SK::S_SEPCODE;
}

// pair_twins takes these for the classic half of a pair and its other candidates for S_LOCAL.
inline bool is_register_relative(uint16_t k) {
  return static_cast<SK>(k) == SK::S_REGREL32 || static_cast<SK>(k) == SK::S_BPREL32 ||
         static_cast<SK>(k) == SK::S_REGISTER;
}

inline bool is_defrange(uint16_t k) {
  switch (static_cast<SK>(k)) {
    case SK::S_DEFRANGE: case SK::S_DEFRANGE_SUBFIELD: case SK::S_DEFRANGE_REGISTER:
    case SK::S_DEFRANGE_FRAMEPOINTER_REL: case SK::S_DEFRANGE_SUBFIELD_REGISTER:
    case SK::S_DEFRANGE_FRAMEPOINTER_REL_FULL_SCOPE: case SK::S_DEFRANGE_REGISTER_REL:
      return true;
    default:
      return false;
  }
}

}  // namespace zelk::pdb
