// The stack analysis of a function: the SP change of every instruction, the SP delta at
// every address, the frame layout (locals, saved registers, frame pointer) and the bytes
// the function purges on return.
//
// The change of an instruction is kept at its end, the address where it takes effect:
//   push / pop                     -4 / +4 (-2 / +2 for a word)
//   pusha, popa, pushf, popf       -32, +32, -4, +4
//   add / sub esp, imm             +imm / -imm
//   lea esp, [esp+d]               +d;   lea esp, [ebp+d], mov esp, ebp: back to the value
//                                  the frame pointer was given (mov ebp, esp)
//   enter n, 0 / leave             -(4 + n) / back to the frame pointer, +4
//   call                           + the callee's purged bytes: the value a plug-in stored
//                                  at the callee's node (index 15, tag 'A', count + 1),
//                                  else the `ret n` the host found in the callee; through
//                                  an import cell and one-jump thunks as well. A call of a
//                                  stack probe lowers SP by the EAX loaded before it; one of
//                                  a frame helper (__SEH_prolog4, __EH_prolog3, _EH_prolog,
//                                  their epilogues) by what the helper does, and it sets or
//                                  undoes the frame pointer (stack_helpers.h: known by name
//                                  or by body). A call of the next instruction (call $+5)
//                                  only pushes: -4.
//   mov ebx, esp / mov esp, ebx    back to the value EBX was given (an aligned frame's
//                                  argument pointer)
//   ret, ret n                     0: the path ends there; n is the function's purged
//                                  bytes (purged_bytes) that its callers count
//   anything else                  0
// A user-defined change at an instruction's end takes the place of the computed one.
// The SP before an instruction follows the code flow from the entry (0); the change point
// at the end of an instruction is what makes the sum of the points, in address order,
// equal the SP before the next instruction.
#pragma once

#include <map>

#include "code/function_table.h"

namespace zelk::code {

// Works the function out again (its change points, local_size, saved_registers_size, purged_bytes, frame-pointer
// flag; the frame layout rules are at lay_out_frame). Functions calling it are queued again
// when its purged bytes changed; its frame's members keep their places when the sizes
// changed (functions::frame_sizes_changed).
void analyze_stack(functions::FunctionEntry& f);
// Brings the function's analysis up to date when it is (or may be) out of date.
void ensure_stack(functions::FunctionEntry& f);
// Works the function out again unless its witness shows that nothing it read changed.
void refresh_stack(functions::FunctionEntry& f);
// The function's callees may answer otherwise now (what they purge, what they are): its
// analysis is checked again, and queued.
void mark_stack_suspect(functions::FunctionEntry& f);

// The change at ea (user-defined, else computed); 0 when none.
signed_offset_t sp_change_at(functions::FunctionEntry& f, address_t ea);
// SP before the instruction at ea relative to the entry: the changes at (start, ea].
signed_offset_t sp_delta_at(functions::FunctionEntry& f, address_t ea);

// User-defined SP changes, by address.
std::map<address_t, signed_offset_t>& user_sp_changes();

// Queues the functions that call the function at start (directly, or through one-jump
// thunks of it) for the stack analysis: what it purges changed.
void requeue_callers(address_t start, int depth = 0);

// The purged bytes the database holds for a call target (see above), -1 when unknown.
int64_t purged_bytes_of(address_t target);

}  // namespace zelk::code
