// Calls that never come back: the flow stops after them, so that a function does not run on
// into the code behind such a call (the next function, or padding).
//
// A callee never returns when
//   - its name is one of the runtime's and the system's well-known ones (exit, abort,
//     ExitProcess, __report_gsfailure, ...), in any of its decorated or import forms
//     (_exit, __imp__ExitProcess@4, ?terminate@@YAXXZ);
//   - a function starts there flagged HOST_FUNC_NORET;
//   - its body reaches no return: every way through it ends in such a call, a tail jump to
//     such a function, or an instruction that stops the flow without returning (ud2, hlt,
//     a run of int3; a lone int3 is a breakpoint the program goes on from).
// The answers are kept per callee, for the same routine is called from many places: those of
// names and flags while no name and no function changes, those of bodies while the bytes stay
// as they are. A body is walked once, at most kMaxWalk instructions deep (a longer body is
// taken to return).
#pragma once

#include "zelk/host_code.h"

namespace zelk::code {

// True when a call to target never returns.
bool call_never_returns(address_t target);

// The callee of the call instruction at ea (decoded as insn): a direct target, or the import
// behind the cell of `call dword ptr [cell]`; NO_ADDRESS when there is none.
address_t call_target(address_t ea, const host_decoded_insn_t& insn, int len);

// True when an int3 lies at ea, behind a call: the trap a compiler puts after a call that
// never returns, part of the caller.
bool trap_behind_call(uint64_t ea);

// Forgets the answers learnt from bodies (a new database).
void forget_noreturn_bodies();

}  // namespace zelk::code
