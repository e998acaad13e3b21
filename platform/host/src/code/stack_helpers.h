// Routines that change their caller's stack: stack probes and the frame-building helpers of
// the Visual Studio runtime. The stack analysis asks what a call of one does to the caller.
//
//   stack probe       __chkstk, __alloca_probe, __alloca_probe_16 (Visual Studio), __chkstk /
//                     _chkstk (clang's runtime): called with the size in EAX, return with ESP
//                     lowered by it.
//   frame builder     sets up the caller's frame pointer and lowers ESP below its locals:
//                       push N; push handler; call __SEH_prolog4 (_GS)
//                         EBP = SP+4 (the slot of N holds the old EBP), ESP lowered by 28 + N
//                         (SP before the call), locals 16 + N (the SEH record and N bytes;
//                         EBX, ESI, EDI and a cookie lie below them)
//                       push N; mov eax, handler; call __EH_prolog3 (_GS, _catch, _catch_GS)
//                         EBP = SP, ESP lowered by 28 + N, locals 12 + N
//                       mov eax, handler; call _EH_prolog
//                         EBP = SP-4, ESP lowered by 16, locals 12 (the caller allocates the
//                         rest itself after the call)
//   frame release     __SEH_epilog4 (_GS), __EH_epilog3 (_GS, _catch_GS): returns with ESP
//                     at the caller's EBP + 4 (its frame undone, EBP popped), as leave does.
//
// A routine is known by its name (directly, through an import cell, or through one-jump
// thunks), else by its body: the frame helpers' bodies are run over symbolic values (the
// caller's EBP, the stack at entry, the words the caller pushed) to their ret, and a probe's
// body is known by what it does (takes the caller's SP and EAX, touches pages, loads ESP).
#pragma once

#include <cstdint>

#include "zelk/host_types.h"

namespace zelk::code {

enum class CalleeRole : uint8_t { none, probe, frame_builder, frame_release };

// What a call of the routine does, relative to the caller's SP before the call instruction.
struct CalleeModel {
  CalleeRole role = CalleeRole::none;
  // frame_builder: N is the word the caller pushed at [SP + 4 * n_slot] before the call
  // (-1: there is none). After the call SP has changed by sp_change - N, the frame pointer
  // is SP + frame_pointer, and the locals are local_size + N bytes below it.
  int n_slot = -1;
  int32_t sp_change = 0;
  int32_t frame_pointer = 0;
  int32_t local_size = 0;
  // frame_release: SP after the call is the caller's EBP + this.
  int32_t release_offset = 4;

  bool operator==(const CalleeModel&) const = default;
};

// The model of the routine a call at target reaches; role none for any other routine.
CalleeModel callee_model(address_t target);

// The role the name alone gives a routine (leading underscores and an "__imp_" prefix left
// out); for telling when a new name changes what calls of it do.
CalleeRole role_of_name(const char* name);

// Called after the name at ea changed from old_role's name: the functions calling ea (or
// the import it is the cell of) are queued for the stack analysis when the role changed.
void name_role_changed(address_t ea, CalleeRole old_role);

// The role the name at ea gives (role_of_name of the database's name, none without one).
CalleeRole role_of_named(address_t ea);

// Forgets what was learnt from bodies (a new database).
void clear_callee_models();

}  // namespace zelk::code
