#include "code/noreturn_calls.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "code/address_set.h"
#include "code/code_flow.h"
#include "code/function_table.h"
#include "code/instruction_types.h"
#include "code/x86_decoder.h"
#include "database/database.h"

namespace zelk::code {

namespace {

// Undecorated names of routines that end the process or the thread, raise or fail fast.
constexpr std::array<std::string_view, 37> kNeverReturning = {
    "abort", "exit", "_exit", "_Exit", "quick_exit", "_amsg_exit", "__crtExitProcess",
    "ExitProcess", "ExitThread", "FatalExit", "FatalAppExitA", "FatalAppExitW",
    "RtlExitUserProcess", "RtlExitUserThread", "RaiseFailFastException",
    "_invalid_parameter_noinfo_noreturn", "_invoke_watson", "__report_gsfailure",
    "__report_rangecheckfailure", "__report_securityfailure", "__report_securityfailureEx",
    "__raise_securityfailure", "__scrt_fastfail", "__fastfail", "_CxxThrowException", "__std_terminate",
    "terminate", "std::terminate", "longjmp", "_longjmp", "std::_Xbad_alloc", "std::_Xlength_error",
    "std::_Xout_of_range", "std::_Xinvalid_argument", "std::_Xbad_function_call", "std::_Xruntime_error",
    "std::_Xoverflow_error",
};

bool is_listed(std::string_view name) {
  return std::find(kNeverReturning.begin(), kNeverReturning.end(), name) != kNeverReturning.end();
}

// "?_Xlength_error@std@@YAXPBD@Z" -> "std::_Xlength_error", "?terminate@@YAXXZ" -> "terminate":
// the scoped name of a decorated function whose name parts are plain identifiers.
std::string scoped_name_of_decorated(std::string_view name) {
  const size_t end = name.find("@@");
  if (name.size() < 2 || name[0] != '?' || name[1] == '?' || end == std::string_view::npos) return {};
  std::string_view parts = name.substr(1, end - 1);
  std::string scoped;
  while (!parts.empty()) {
    const size_t at = parts.rfind('@');
    const std::string_view part = at == std::string_view::npos ? parts : parts.substr(at + 1);
    if (part.empty() || part.find_first_of("?$") != std::string_view::npos) return {};
    scoped += part;
    if (at == std::string_view::npos) break;
    scoped += "::";
    parts = parts.substr(0, at);
  }
  return scoped;
}

bool name_never_returns(std::string_view name) {
  constexpr std::string_view import_prefix = "__imp_";
  if (name.substr(0, import_prefix.size()) == import_prefix) name.remove_prefix(import_prefix.size());
  if (!name.empty() && name[0] == '?') return is_listed(scoped_name_of_decorated(name));
  // _name@8 (__stdcall), @name@8 (__fastcall): the byte count goes first.
  const size_t at = name.rfind('@');
  if (at != std::string_view::npos && at > 0 && at + 1 < name.size() &&
      name.find_first_not_of("0123456789", at + 1) == std::string_view::npos)
    name = name.substr(0, at);
  if (is_listed(name)) return true;
  // The C decoration: one underscore (or '@') in front.
  return name.size() > 1 && (name[0] == '_' || name[0] == '@') && is_listed(name.substr(1));
}

bool flagged_never_returning(address_t ea) {
  const functions::FunctionEntry* f = functions::functions().entry_at(ea);
  return f && f->record.start == ea && (f->record.flags & HOST_FUNC_NORET);
}

bool known_never_returning(address_t ea) {
  if (const std::string* name = db().name(ea); name && name_never_returns(*name)) return true;
  return flagged_never_returning(ea);
}

// What `call [cell]` or `jmp [cell]` reaches: the import behind an import cell, or the cell
// itself when its name tells (__imp__ExitProcess@4) while the import has the import table's
// plain name, or none.
address_t callee_through_cell(address_t cell) {
  if (const std::string* name = db().name(cell); name && name_never_returns(*name)) return cell;
  return import_through_cell(cell);
}

// The longest body walked, and how deep callees are asked in turn.
constexpr size_t kMaxWalk = 512;
constexpr int kMaxDepth = 4;

// What is known about a callee: the answer of its name and flags while they stay at
// names_and_flags, the answer of its body while the byte values stay at generation.
// Asked for every call the analysis meets, so the answers sit in one open-addressed array.
struct CalleeAnswer {
  uint64_t names_and_flags = 0;  // 0: not asked yet
  bool known = false;
  int8_t body = -1;  // -1: not walked, else the body never returns
};

// What one body walk works with, kept for the next walk at its depth: most callees are
// walked once, and a fresh set for each cost more than the walk's own steps.
struct BodyWalk {
  std::vector<address_t> work;
  AddressSet seen;
};

struct CalleeAnswers {
  AddressMap<CalleeAnswer> callees;
  uint64_t generation = 0;
  std::vector<address_t> walking;  // bodies being walked, at most kMaxDepth + 1: a recursive call returns
  std::array<BodyWalk, kMaxDepth + 1> walks;  // by depth: a walk asks its callees one deeper
};

CalleeAnswers& callee_answers() {
  static CalleeAnswers answers;
  const uint64_t generation = db().space().value_generation();
  if (answers.generation != generation) {
    answers.callees.clear();
    answers.generation = generation;
  }
  return answers;
}

// Never 0: both counters only grow.
uint64_t names_and_flags_generation() { return db().name_generation() + functions::functions().generation() + 1; }

bool never_returns(address_t target, int depth);

bool is_other_function_start(address_t ea, address_t start) {
  if (ea == start) return false;
  const functions::FunctionEntry* f = functions::functions().entry_at(ea);
  return f && f->record.start == ea;
}

// A lone int3 (a breakpoint compiled in, __debugbreak) lets the program go on when the
// debugger does; a run of them, or one before another function, is padding.
bool breakpoint_goes_on(address_t next, uint16_t type, address_t start) {
  if (type != HOST_INSN_INT3 || is_other_function_start(next, start)) return false;
  host_decoded_insn_t insn;
  return decode_at(next, insn) > 0 && insn.instruction_type != HOST_INSN_INT3;
}

// True when no way through the body at start reaches a return; false when one does, or
// when the walk cannot tell (an indirect jump, bytes that decode to nothing, a long body).
bool body_never_returns(address_t start, int depth, BodyWalk& scratch) {
  std::vector<address_t>& work = scratch.work;
  work.assign(1, start);
  AddressSet& seen = scratch.seen;
  seen.clear();
  seen.insert(start);
  size_t walked = 0;
  auto go_on = [&](address_t next) {
    if (seen.insert(next)) work.push_back(next);
  };
  while (!work.empty()) {
    if (++walked > kMaxWalk) return false;
    const address_t ea = work.back();
    work.pop_back();
    if (!can_hold_code(ea)) return false;
    host_decoded_insn_t insn;
    const int len = decode_at(ea, insn);
    if (len <= 0) return false;
    const uint16_t type = insn.instruction_type;
    const uint64_t next = uint64_t(ea) + len;
    switch (type) {
      case HOST_INSN_RET:
      case HOST_INSN_RET_FAR:
      case HOST_INSN_IRET:
        return false;
      case HOST_INSN_CALL:
      case HOST_INSN_CALLI: {
        const address_t callee = call_target(ea, insn, len);
        if (callee == NO_ADDRESS || callee == start || !never_returns(callee, depth + 1)) go_on(static_cast<address_t>(next));
        continue;
      }
      case HOST_INSN_JMPI: {
        // Through an import cell: a tail call; any other (a jump table, a register): unknown.
        const address_t callee = insn.ops[0].type == HOST_OP_MEM ? callee_through_cell(insn.ops[0].addr) : NO_ADDRESS;
        if (callee == NO_ADDRESS || !never_returns(callee, depth + 1)) return false;
        continue;
      }
      default:
        break;
    }
    if (type == HOST_INSN_JMP || type == HOST_INSN_JCC || type == HOST_INSN_LOOP || type == HOST_INSN_JCXZ) {
      if (insn.ops[0].type != HOST_OP_NEAR) return false;
      const address_t to = static_cast<address_t>(insn.ops[0].addr);
      if (is_other_function_start(to, start) || known_never_returning(to)) {
        // A tail jump: the way ends here when the function jumped to never returns.
        if (!never_returns(to, depth + 1)) return false;
      } else {
        go_on(to);
      }
    }
    if (!(features_of(type) & HOST_CF_STOP) || breakpoint_goes_on(static_cast<address_t>(next), type, start))
      go_on(static_cast<address_t>(next));
  }
  return true;
}

bool never_returns(address_t target, int depth) {
  const uint64_t names_and_flags = names_and_flags_generation();
  {
    CalleeAnswer& answer = callee_answers().callees.at(target);
    if (answer.names_and_flags != names_and_flags) {
      answer.known = known_never_returning(target);
      answer.names_and_flags = names_and_flags;
    }
    if (answer.known) return true;
    if (depth > kMaxDepth || !can_hold_code(target)) return false;
    if (answer.body >= 0) return answer.body != 0;
  }
  std::vector<address_t>& walking = callee_answers().walking;
  if (std::find(walking.begin(), walking.end(), target) != walking.end()) return false;
  walking.push_back(target);
  // A walk runs at depth kMaxDepth at most (see above), and one depth holds one walk at a time.
  const bool result = body_never_returns(target, depth, callee_answers().walks[static_cast<size_t>(depth)]);
  std::vector<address_t>& still_walking = callee_answers().walking;
  still_walking.erase(std::find(still_walking.begin(), still_walking.end(), target));
  // An answer found under the depth limit holds only as far as the limit let the walk see;
  // it is kept all the same: callees nested that deep are rare, and a repeat walk costs.
  // (The walk asked other callees: the array may have grown, so the slot is looked up again.)
  callee_answers().callees.at(target).body = result ? 1 : 0;
  return result;
}

}  // namespace

bool call_never_returns(address_t target) { return target != NO_ADDRESS && never_returns(target, 0); }

address_t call_target(address_t ea, const host_decoded_insn_t& insn, int len) {
  const host_insn_operand_t& op = insn.ops[0];
  if (insn.instruction_type == HOST_INSN_CALL && op.type == HOST_OP_NEAR) {
    // call $+5 takes the address of the code: it goes on.
    if (op.addr == uint64_t(ea) + len || op.addr > 0xFFFFFFFFu) return NO_ADDRESS;
    return static_cast<address_t>(op.addr);
  }
  if (insn.instruction_type == HOST_INSN_CALLI && op.type == HOST_OP_MEM) {
    return callee_through_cell(static_cast<address_t>(op.addr));
  }
  return NO_ADDRESS;
}

bool trap_behind_call(uint64_t ea) {
  if (ea > 0xFFFFFFFFu) return false;
  uint8_t byte = 0;
  constexpr uint8_t int3 = 0xCC;
  return db().space().get_bytes(static_cast<address_t>(ea), {&byte, 1}) == 1 && byte == int3;
}

void forget_noreturn_bodies() {
  CalleeAnswers& answers = callee_answers();
  answers.callees.clear();
  answers.walking.clear();
}

}  // namespace zelk::code
