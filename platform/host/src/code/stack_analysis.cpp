#include "code/stack_analysis.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "code/address_set.h"
#include "code/auto_analysis.h"
#include "code/code_flow.h"
#include "code/instruction_types.h"
#include "code/stack_helpers.h"
#include "code/x86_decoder.h"
#include "code/xref_table.h"
#include "database/database.h"

namespace zelk::code {

namespace {

constexpr uint32_t kPurgedIndex = 15;
constexpr uint8_t kPurgedTag = 'A';
// Calls through import cells and thunks are followed this far.
constexpr int kMaxPurgedDepth = 4;
// Callees are analysed first, up to this depth of calls; deeper ones are taken as they
// stand and their callers queued again when they change.
constexpr size_t kMaxNestedAnalyses = 64;
// The prologue is looked for in the function's first instructions.
constexpr size_t kMaxPrologue = 32;
// A stack probe takes its size from EAX loaded this many instructions before the call.
constexpr size_t kProbeLookBack = 8;

// The parts of a decoded instruction the analysis reads. A function's instructions are all
// held at once, and the whole decode (six operands) is well over twice their size.
struct InsnOps {
  uint16_t instruction_type;
  uint32_t auxpref;
  host_insn_operand_t ops[2];
};

struct Insn {
  Insn(address_t at, uint32_t length, const host_decoded_insn_t& full)
      : ea(at), size(length), d{full.instruction_type, full.auxpref, {full.ops[0], full.ops[1]}} {}
  address_t ea;
  uint32_t size;
  InsnOps d;
  signed_offset_t sp_in = 0;
  bool reached = false;
  signed_offset_t effect = 0;
  address_t end() const { return ea + size; }
};

// What the flow from the entry learnt about copies of SP: the value the frame pointer was
// given (mov ebp, esp, enter, a frame helper) and the one EBX was given (mov ebx, esp: the
// argument pointer of a frame aligned below it).
struct FlowFrame {
  std::optional<signed_offset_t> ebp;
  std::optional<signed_offset_t> ebx;
};

// The functions being worked out, innermost last (a few: callees are analysed nested).
std::vector<address_t>& in_progress() {
  static std::vector<address_t> s;
  return s;
}

bool is_in_progress(address_t start) {
  const auto& s = in_progress();
  return std::find(s.begin(), s.end(), start) != s.end();
}

int64_t purged_bytes(address_t target, int depth);

// The bytes a call's caller counts its callee purging: none when unknown.
uint32_t counted_purge(int64_t purged) { return purged > 0 ? uint32_t(std::min<int64_t>(purged, 0x7FFFFFFF)) : 0; }

// A question the analysis asked about a callee, with the answer it got.
struct CalleeQuestion {
  address_t target;
  bool purged;
  CalleeModel model;
  uint32_t value;
};

// Where one analysis keeps the questions it asked about each callee: their places in its
// list of questions, -1 while not asked.
struct AskedPlaces {
  int32_t model = -1;
  int32_t purged = -1;
};
using AskedIndex = AddressMap<AskedPlaces>;

// The questions an analysis asks about its callees, with the answers it got: kept as the
// function's witness. A question asked again takes the first answer: nothing an analysis
// does changes what a callee is or what it purges once it was asked (a callee it works out
// nested is worked out at the first question).
class CalleeAnswers {
 public:
  // asked, index: emptied, and filled with the questions as they come.
  CalleeAnswers(std::vector<CalleeQuestion>& asked, AskedIndex& index) : asked_(asked), index_(index) {
    asked_.clear();
    index_.clear();
  }
  CalleeModel model(address_t target) {
    AskedPlaces& e = index_.at(target);
    if (e.model >= 0) return asked_[size_t(e.model)].model;
    CalleeModel m = callee_model(target);
    // The questions asked meanwhile have not moved the entry: callee_model asks none.
    e.model = static_cast<int32_t>(asked_.size());
    asked_.push_back({target, false, m, 0});
    return m;
  }
  // The purge counted (counted_purge): an unknown purge and none are the same answer.
  uint32_t purged(address_t target) {
    if (const int32_t at = index_.at(target).purged; at >= 0) return asked_[size_t(at)].value;
    // Working the callee out may ask (nested analyses have their own index, though).
    const uint32_t p = counted_purge(purged_bytes(target, 0));
    index_.at(target).purged = static_cast<int32_t>(asked_.size());
    asked_.push_back({target, true, {}, p});
    return p;
  }
  // The witness of the answers: false when one question got two answers.
  bool witness(std::vector<functions::CalleeAnswer>& callees, std::vector<CalleeModel>& models) {
    std::sort(asked_.begin(), asked_.end(), [](const CalleeQuestion& a, const CalleeQuestion& b) {
      return a.target != b.target ? a.target < b.target : a.purged < b.purged;
    });
    for (size_t i = 0; i < asked_.size(); ++i) {
      const CalleeQuestion& q = asked_[i];
      if (i > 0 && asked_[i - 1].target == q.target && asked_[i - 1].purged == q.purged) {
        if (!(asked_[i - 1].model == q.model) || asked_[i - 1].value != q.value) return false;
        continue;
      }
      if (callees.empty() || callees.back().target != q.target) callees.push_back({q.target, 0, 0, 0});
      functions::CalleeAnswer& a = callees.back();
      if (!q.purged) {
        if (!(q.model == CalleeModel{})) {
          models.push_back(q.model);
          if (models.size() > 0xFF) return false;
          a.model = static_cast<uint8_t>(models.size());
        }
      } else {
        a.flags |= functions::CalleeAnswer::kPurgedAsked;
        a.purged = q.value;
      }
    }
    return true;
  }

 private:
  std::vector<CalleeQuestion>& asked_;
  AskedIndex& index_;
};

bool is_imm(const host_insn_operand_t& op) { return op.type == HOST_OP_IMM; }

signed_offset_t push_size(const host_insn_operand_t& op) { return op.dtype == HOST_OPW_WORD ? 2 : 4; }

// The address a call goes to, or the cell it calls through; NO_ADDRESS when a register.
address_t call_target(const InsnOps& d) {
  const host_insn_operand_t& op = d.ops[0];
  if (d.instruction_type == HOST_INSN_CALL && op.type == HOST_OP_NEAR) return op.addr;
  if (d.instruction_type == HOST_INSN_CALLI && op.type == HOST_OP_MEM) return op.addr;
  return NO_ADDRESS;
}

// The size a stack probe at v[i] allocates: EAX loaded with an immediate shortly before.
signed_offset_t probe_size(const std::vector<Insn>& v, size_t i) {
  for (size_t k = i; k-- > 0 && i - k <= kProbeLookBack;) {
    const InsnOps& d = v[k].d;
    if (d.instruction_type == HOST_INSN_MOV && is_reg32(d.ops[0], HOST_R_EAX) && is_imm(d.ops[1]))
      return static_cast<signed_offset_t>(d.ops[1].value);
    if (features_of(d.instruction_type) & (HOST_CF_CALL | HOST_CF_STOP)) break;
  }
  return 0;
}

// The word the caller pushed at [SP + 4 * n_slot] before the call at v[i] (the size a frame
// helper allocates): an immediate pushed by one of the instructions just before the call.
signed_offset_t pushed_size(const std::vector<Insn>& v, size_t i, const CalleeModel& model) {
  if (model.n_slot < 0) return 0;
  const signed_offset_t slot = v[i].sp_in + 4 * model.n_slot;
  for (size_t k = i; k-- > 0 && i - k <= kProbeLookBack;) {
    if (v[k].end() != v[k + 1].ea) break;
    const InsnOps& d = v[k].d;
    if (d.instruction_type == HOST_INSN_PUSH && v[k].sp_in - 4 == slot)
      return is_imm(d.ops[0]) ? static_cast<signed_offset_t>(d.ops[0].value) : 0;
    if (features_of(d.instruction_type) & (HOST_CF_CALL | HOST_CF_STOP)) break;
  }
  return 0;
}

// One-instruction jump functions purge what their target purges.
std::optional<address_t> thunk_target(const functions::FunctionEntry& f) {
  // No instruction is longer: nothing to decode.
  if (uint64_t(f.record.end) - f.record.start > kMaxInsnLength) return std::nullopt;
  host_decoded_insn_t d;
  int len = decode_at(f.record.start, d);
  if (len <= 0 || uint64_t(f.record.start) + len != f.record.end) return std::nullopt;
  if (d.instruction_type == HOST_INSN_JMP && d.ops[0].type == HOST_OP_NEAR) return d.ops[0].addr;
  if (d.instruction_type == HOST_INSN_JMPI && d.ops[0].type == HOST_OP_MEM) return d.ops[0].addr;
  return std::nullopt;
}

int64_t purged_bytes(address_t target, int depth) {
  if (target == NO_ADDRESS || depth > kMaxPurgedDepth) return -1;
  if (const std::string* v = db().nodes().get(target, kPurgedIndex, kPurgedTag); v && !v->empty()) {
    uint32_t stored = db().nodes().altval(target, kPurgedIndex, kPurgedTag);
    if (stored > 0) return int64_t(stored) - 1;
  }
  if (address_t import = import_through_cell(target); import != NO_ADDRESS) {
    int64_t r = purged_bytes(import, depth + 1);
    if (r >= 0) return r;
  }
  functions::FunctionEntry* f = functions::functions().entry_starting_at(target);
  if (!f) return -1;
  if (auto to = thunk_target(*f)) return purged_bytes(*to, depth + 1);
  if ((f->extra.stack_dirty || f->extra.stack_suspect) && !is_in_progress(f->record.start) &&
      in_progress().size() < kMaxNestedAnalyses)
    ensure_stack(*f);
  return f->record.purged_bytes;
}

// The change the instruction v[i] makes when SP is sp before it; updates what the frame
// pointer was set to.
signed_offset_t computed_effect(const std::vector<Insn>& v, size_t i, signed_offset_t sp, FlowFrame& frame,
                                CalleeAnswers& answers) {
  std::optional<signed_offset_t>& ebp = frame.ebp;
  const InsnOps& d = v[i].d;
  const host_insn_operand_t& op0 = d.ops[0];
  const host_insn_operand_t& op1 = d.ops[1];
  const bool pref16 = d.auxpref & HOST_PREF_OPSIZE;
  switch (d.instruction_type) {
    case HOST_INSN_PUSH: return -push_size(op0);
    case HOST_INSN_POP: return is_reg32(op0, HOST_R_ESP) ? 0 : push_size(op0);
    case HOST_INSN_PUSHA: return pref16 ? -16 : -32;
    case HOST_INSN_POPA: return pref16 ? 16 : 32;
    case HOST_INSN_PUSHF: return pref16 ? -2 : -4;
    case HOST_INSN_POPF: return pref16 ? 2 : 4;
    case HOST_INSN_ADD:
      if (is_reg32(op0, HOST_R_ESP) && is_imm(op1)) return static_cast<signed_offset_t>(op1.value);
      return 0;
    case HOST_INSN_SUB:
      if (is_reg32(op0, HOST_R_ESP) && is_imm(op1)) return -static_cast<signed_offset_t>(op1.value);
      return 0;
    case HOST_INSN_LEA:
      if (!is_reg32(op0, HOST_R_ESP) || (op1.type != HOST_OP_PHRASE && op1.type != HOST_OP_DISPL) ||
          op1.index_reg != HOST_INDEX_NONE)
        return 0;
      if (op1.reg == HOST_R_ESP) return static_cast<signed_offset_t>(op1.value);
      if (op1.reg == HOST_R_EBP && ebp) return *ebp + static_cast<signed_offset_t>(op1.value) - sp;
      return 0;
    case HOST_INSN_MOV:
      if (is_reg32(op0, HOST_R_EBP) && is_reg32(op1, HOST_R_ESP) && !ebp) ebp = sp;
      if (is_reg32(op0, HOST_R_ESP) && is_reg32(op1, HOST_R_EBP) && ebp) return *ebp - sp;
      if (is_reg32(op0, HOST_R_EBX) && is_reg32(op1, HOST_R_ESP) && !frame.ebx) frame.ebx = sp;
      if (is_reg32(op0, HOST_R_ESP) && is_reg32(op1, HOST_R_EBX) && frame.ebx) return *frame.ebx - sp;
      return 0;
    case HOST_INSN_ENTER: {
      signed_offset_t level = static_cast<signed_offset_t>(op1.value & 0x1F);
      if (!ebp) ebp = sp - 4;
      return -(4 + static_cast<signed_offset_t>(op0.value) + 4 * level);
    }
    case HOST_INSN_LEAVE:
      return ebp ? *ebp + 4 - sp : 0;
    case HOST_INSN_CALL:
    case HOST_INSN_CALLI: {
      address_t target = call_target(d);
      if (d.instruction_type == HOST_INSN_CALL && target == v[i].end()) return -4;  // call $+5: no return
      const CalleeModel model = answers.model(target);
      switch (model.role) {
        case CalleeRole::probe: return -probe_size(v, i);
        case CalleeRole::frame_builder: {
          const signed_offset_t n = pushed_size(v, i, model);
          if (!ebp) ebp = sp + model.frame_pointer;
          return model.sp_change - n;
        }
        case CalleeRole::frame_release:
          return ebp ? *ebp + model.release_offset - sp : 0;
        case CalleeRole::none: break;
      }
      return static_cast<signed_offset_t>(answers.purged(target));
    }
    default:
      return 0;
  }
}

signed_offset_t effect_of(const std::vector<Insn>& v, size_t i, signed_offset_t sp, FlowFrame& frame,
                          CalleeAnswers& answers) {
  signed_offset_t computed = computed_effect(v, i, sp, frame, answers);
  auto& user = user_sp_changes();
  auto it = user.find(v[i].end());
  return it != user.end() ? it->second : computed;
}

bool is_local_branch(uint16_t instruction_type) {
  return instruction_type == HOST_INSN_JMP || instruction_type == HOST_INSN_JCC || instruction_type == HOST_INSN_LOOP ||
         instruction_type == HOST_INSN_JCXZ;
}

CalleeModel call_model(const InsnOps& d, CalleeAnswers& answers) {
  if (d.instruction_type != HOST_INSN_CALL && d.instruction_type != HOST_INSN_CALLI) return {};
  return answers.model(call_target(d));
}

bool is_callee_saved(uint16_t reg) { return reg == HOST_R_EBX || reg == HOST_R_ESI || reg == HOST_R_EDI; }

// An instruction a compiler may schedule into the prologue that leaves ESP and EBP alone
// and goes on to the next one (mov eax, fs:[0]; and dword [x], 0; mov esi, ecx).
bool leaves_the_stack(const InsnOps& d) {
  const uint16_t t = d.instruction_type;
  switch (t) {
    case HOST_INSN_PUSH: case HOST_INSN_POP: case HOST_INSN_PUSHA: case HOST_INSN_POPA:
    case HOST_INSN_PUSHF: case HOST_INSN_POPF: case HOST_INSN_ENTER: case HOST_INSN_LEAVE:
    case HOST_INSN_JCC: case HOST_INSN_LOOP: case HOST_INSN_JCXZ: case HOST_INSN_XCHG:
    case HOST_INSN_INT: case HOST_INSN_INT3: case HOST_INSN_INTO: case HOST_INSN_SYSCALL:
    case HOST_INSN_UNKNOWN:
      return false;
    default:
      break;
  }
  if (features_of(t) & (HOST_CF_STOP | HOST_CF_CALL | HOST_CF_JUMP)) return false;
  const host_insn_operand_t& op0 = d.ops[0];
  return !(op0.type == HOST_OP_REG && (op0.reg == HOST_R_ESP || op0.reg == HOST_R_EBP));
}

// local_size, saved_registers_size and the frame-pointer flag from the prologue.
//
// Without a frame pointer, the registers pushed before the allocation (a lowering of SP or
// a stack probe) are the saved registers and what follows them, up to the end of the
// prologue, the locals. With one (mov ebp, esp in either encoding, enter, or a frame helper
// such as __SEH_prolog4), the saved registers lie between the frame pointer and the return
// address and the locals below the frame pointer, down to the last allocation: a lowering
// of SP, a probe, what a frame helper allocates, a push of EAX, ECX or EDX straight after
// the frame pointer (push ecx keeps a local), and pushes of constants or memory (an inline
// SEH record) that an allocation follows. EBX, ESI and EDI pushed after the last allocation
// are saved below the locals, not in them. A hot-patch `mov edi, edi` comes before it all,
// an `and esp, -N` aligns the frame, and a few instructions that leave ESP and EBP alone may
// be scheduled between the frame pointer and the allocation.
void lay_out_frame(functions::FunctionEntry& f, const std::vector<Insn>& v, CalleeAnswers& answers) {
  host_function_record_t& r = f.record;
  const uint32_t old_local = r.local_size;
  const uint16_t old_saved = r.saved_registers_size;
  std::optional<signed_offset_t> ebp;
  std::optional<size_t> alloc;                // the instruction that allocates the locals
  std::optional<signed_offset_t> locals_end;  // SP after the last allocation (frame pointer)
  std::optional<size_t> first_constant;       // the first push of a constant or memory
  int constants = 0;                          // before a frame pointer
  bool allocated = false;                     // SP lowered once: pushes are saves or arguments
  bool scheduled = false;                     // an instruction of the body came in between
  bool constant_pushed = false;               // a constant or memory word pushed
  bool aligned = false;                       // and esp, -N before the frame pointer
  bool argument_pointer = false;              // mov ebx, esp before the frame pointer
  int scheduled_count = 0;
  size_t i = 0;
  auto sp_after = [&](size_t k) { return v[k].sp_in + v[k].effect; };
  for (; i < v.size() && i < kMaxPrologue; ++i) {
    if (i > 0 && v[i].ea != v[i - 1].end()) break;
    const InsnOps& d = v[i].d;
    const host_insn_operand_t& op0 = d.ops[0];
    const host_insn_operand_t& op1 = d.ops[1];
    const uint16_t t = d.instruction_type;
    if (t == HOST_INSN_NOP) continue;
    // mov edi, edi (the hot-patch point) and its like do nothing.
    if (t == HOST_INSN_MOV && op0.type == HOST_OP_REG && op1.type == HOST_OP_REG && op0.reg == op1.reg &&
        op0.dtype == op1.dtype && op0.reg != HOST_R_ESP)
      continue;
    if (t == HOST_INSN_PUSH && op0.type == HOST_OP_REG) {
      if (!ebp) continue;
      if (is_callee_saved(op0.reg)) continue;  // counts only when an allocation follows
      if (allocated) break;                     // an argument
      // push ecx keeps a local straight after the frame pointer; after a constant or an
      // instruction of the body it may be an argument, and counts only when an allocation
      // follows.
      if (!scheduled && !constant_pushed) locals_end = sp_after(i);
      continue;
    }
    if (t == HOST_INSN_PUSH) {
      if (allocated) break;
      if (!ebp) {
        // Only the words a frame helper takes (push N; push handler; call) come before it.
        if (constants == 2) break;
        if (!first_constant) first_constant = i;
        ++constants;
      }
      constant_pushed = true;
      continue;  // with a frame pointer: counts only when an allocation follows
    }
    if (t == HOST_INSN_MOV && is_reg32(op0, HOST_R_EBP) && is_reg32(op1, HOST_R_ESP)) {
      if (ebp || first_constant) break;
      ebp = v[i].sp_in;
      continue;
    }
    if (t == HOST_INSN_ENTER) {
      if (ebp || first_constant) break;
      ebp = v[i].sp_in - 4;
      alloc = i;
      locals_end = sp_after(i);
      allocated = true;
      continue;
    }
    if (t == HOST_INSN_AND && is_reg32(op0, HOST_R_ESP)) {
      if (!ebp) aligned = true;
      continue;
    }
    // Visual Studio's aligned frame: push ebx; mov ebx, esp (the arguments' pointer);
    // and esp, -N; add esp, 4; push ebp; mov ebp, [ebx+4]; mov [esp+4], ebp (a copy of the
    // return address above the frame pointer); mov ebp, esp.
    if (!ebp && !first_constant) {
      if (t == HOST_INSN_MOV && is_reg32(op0, HOST_R_EBX) && is_reg32(op1, HOST_R_ESP) && !argument_pointer) {
        argument_pointer = true;
        continue;
      }
      if (aligned && t == HOST_INSN_ADD && is_reg32(op0, HOST_R_ESP) && is_imm(op1) && op1.value == 4) continue;
      if (argument_pointer && t == HOST_INSN_MOV && is_reg32(op0, HOST_R_EBP) && op1.type == HOST_OP_DISPL &&
          op1.reg == HOST_R_EBX && op1.index_reg == HOST_INDEX_NONE && op1.value == 4)
        continue;
      if (argument_pointer && t == HOST_INSN_MOV && is_reg32(op1, HOST_R_EBP) && op0.type == HOST_OP_DISPL &&
          op0.reg == HOST_R_ESP && op0.index_reg == HOST_INDEX_NONE && op0.value == 4)
        continue;
    }
    if ((t == HOST_INSN_SUB || t == HOST_INSN_ADD) && is_reg32(op0, HOST_R_ESP) && is_imm(op1)) {
      // One allocation: lowering SP once; anything more on ESP is the body.
      signed_offset_t lowers = t == HOST_INSN_SUB ? static_cast<signed_offset_t>(op1.value) : -static_cast<signed_offset_t>(op1.value);
      if ((ebp ? allocated : alloc.has_value()) || lowers <= 0 || first_constant) break;
      if (!alloc) alloc = i;
      if (ebp) {
        locals_end = sp_after(i);
        allocated = true;
      }
      continue;
    }
    if (t == HOST_INSN_MOV && is_reg32(op0, HOST_R_EAX) && is_imm(op1)) continue;
    const CalleeModel model = call_model(d, answers);
    if (model.role == CalleeRole::probe && !first_constant) {
      if (allocated) break;
      if (!alloc) alloc = i;
      if (ebp) {
        locals_end = sp_after(i);
        allocated = true;
      }
      continue;
    }
    if (model.role == CalleeRole::frame_builder && !ebp) {
      ebp = v[i].sp_in + model.frame_pointer;
      alloc = i;
      locals_end = *ebp - (model.local_size + pushed_size(v, i, model));
      // A helper that takes the size allocates it all; _EH_prolog leaves it to the caller.
      allocated = model.n_slot >= 0;
      first_constant.reset();
      constants = 0;
      continue;
    }
    if (ebp && !first_constant && scheduled_count < 4 && leaves_the_stack(d)) {
      scheduled = true;
      ++scheduled_count;
      continue;
    }
    break;
  }
  signed_offset_t sp_end = 0;
  if (!v.empty()) sp_end = i < v.size() ? v[i].sp_in : v[i - 1].sp_in + v[i - 1].effect;
  // Constants pushed for no frame helper are the body's.
  if (first_constant) sp_end = v[*first_constant].sp_in;

  int64_t local_size = 0, saved_registers_size = 0;
  if (ebp) {
    // The frame pointer marks the top of the locals; the registers saved before it (the
    // old frame pointer among them) lie between it and the return address.
    // A frame aligned before its frame pointer was set has the old frame pointer and, above
    // it, a copy of the return address: where the caller's frame lies is not known.
    saved_registers_size = aligned ? 4 : -int64_t(*ebp);
    local_size = locals_end ? int64_t(*ebp) - *locals_end : 0;
  } else if (alloc) {
    saved_registers_size = -int64_t(v[*alloc].sp_in);
    local_size = int64_t(v[*alloc].sp_in) - sp_end;
  } else {
    saved_registers_size = -int64_t(sp_end);
  }
  r.local_size = static_cast<uint32_t>(std::clamp<int64_t>(local_size, 0, 0x7FFFFFFF));
  r.saved_registers_size = static_cast<uint16_t>(std::clamp<int64_t>(saved_registers_size, 0, 0xFFFF));
  if (ebp) r.flags |= HOST_FUNC_FRAME;
  else r.flags &= ~HOST_FUNC_FRAME;
  functions::frame_sizes_changed(f, old_local, old_saved);
}

uint32_t purged_on_return(const std::vector<Insn>& v) {
  for (const Insn& in : v)
    if (in.d.instruction_type == HOST_INSN_RET && in.d.ops[0].type == HOST_OP_IMM) return in.d.ops[0].value;
  return 0;
}

}  // namespace

std::map<address_t, signed_offset_t>& user_sp_changes() {
  static std::map<address_t, signed_offset_t> changes;
  return changes;
}

int64_t purged_bytes_of(address_t target) { return purged_bytes(target, 0); }

// Functions that call f (directly or through one-jump thunks of it) must count its purged
// bytes again.
void requeue_callers(address_t start, int depth) {
  for (const Xref& x : xrefs().refs_to(start)) {
    if (x.type != HOST_XREF_CALL && x.type != HOST_XREF_JUMP) continue;
    functions::FunctionEntry* caller = functions::functions().entry_at(x.from);
    if (!caller) continue;
    mark_stack_suspect(*caller);
    if (x.type == HOST_XREF_JUMP && depth < kMaxPurgedDepth && thunk_target(*caller))
      requeue_callers(caller->record.start, depth + 1);
  }
}


namespace {

// The buffers of one stack analysis, kept for the next: every function is worked out at
// least once, and callees are worked out nested, each level with its own set.
struct StackScratch {
  std::vector<Insn> insns;
  std::vector<std::pair<size_t, signed_offset_t>> work;
  std::vector<CalleeQuestion> asked;
  AskedIndex asked_index;
  std::vector<functions::CalleeAnswer> callees;
  std::vector<CalleeModel> models;
  std::vector<functions::SpPoint> points;
};

class StackScratchUse {
 public:
  StackScratchUse() {
    auto& sets = pool();
    if (in_use() == sets.size()) sets.push_back(std::make_unique<StackScratch>());
    scratch_ = sets[in_use()++].get();
  }
  ~StackScratchUse() {
    --in_use();
    // A huge function does not keep its buffers for all the small ones.
    constexpr size_t kKept = 4096;
    if (scratch_->insns.capacity() > kKept || scratch_->work.capacity() > kKept || scratch_->points.capacity() > kKept ||
        scratch_->asked_index.capacity() > kKept)
      *scratch_ = StackScratch{};
  }
  StackScratch& operator*() const { return *scratch_; }

 private:
  static std::vector<std::unique_ptr<StackScratch>>& pool() {
    static std::vector<std::unique_ptr<StackScratch>> sets;
    return sets;
  }
  static size_t& in_use() {
    static size_t n = 0;
    return n;
  }
  StackScratch* scratch_;
};

}  // namespace

void analyze_stack(functions::FunctionEntry& f) {
  const address_t start = f.record.start, end = f.record.end;
  // Marks the function as being worked out while this runs (callees skip it).
  struct InProgress {
    address_t ea;
    explicit InProgress(address_t e) : ea(e) { in_progress().push_back(e); }
    ~InProgress() { in_progress().pop_back(); }
  } guard(start);
  auto& space = db().space();

  const StackScratchUse use;
  StackScratch& scratch = *use;
  std::vector<Insn>& v = scratch.insns;
  v.clear();
  // Instructions average some 3 bytes: a large function's record is made once, not grown.
  v.reserve((uint64_t(end) - start) / 3 + 1);
  host_decoded_insn_t decoded;
  space.for_each_code_head(start, end, [&](address_t a) {
    const int len = decode_at(a, decoded);
    if (len > 0) v.emplace_back(a, static_cast<uint32_t>(len), decoded);
  });
  // v is in address order.
  auto index_of = [&v](address_t ea) -> std::optional<size_t> {
    auto it = std::lower_bound(v.begin(), v.end(), ea, [](const Insn& in, address_t a) { return in.ea < a; });
    if (it == v.end() || it->ea != ea) return std::nullopt;
    return size_t(it - v.begin());
  };

  // The SP before each instruction, along the flow from the entry; the fall-through is
  // taken before the jumps, so the prologue is met first.
  FlowFrame frame;
  CalleeAnswers answers(scratch.asked, scratch.asked_index);
  std::vector<std::pair<size_t, signed_offset_t>>& work = scratch.work;
  work.clear();
  if (!v.empty() && v[0].ea == start) work.emplace_back(0, 0);
  while (!work.empty()) {
    auto [i, sp] = work.back();
    work.pop_back();
    // The fall-through is taken next, as if pushed last: a run of instructions goes on in
    // place, without a round through the work list.
    for (;;) {
      Insn& in = v[i];
      if (in.reached) break;
      in.reached = true;
      in.sp_in = sp;
      in.effect = effect_of(v, i, sp, frame, answers);
      const signed_offset_t out = sp + in.effect;
      const uint32_t features = features_of(in.d.instruction_type);
      if (is_local_branch(in.d.instruction_type) && in.d.ops[0].type == HOST_OP_NEAR)
        if (auto k = index_of(in.d.ops[0].addr)) work.emplace_back(*k, out);
      // A switch's jump goes on to its cases.
      if (in.d.instruction_type == HOST_INSN_JMPI)
        xrefs().walk_from(in.ea, [&](const Xref& x) {
          if (x.type == HOST_XREF_JUMP)
            if (auto k = index_of(x.to)) work.emplace_back(*k, out);
          return true;
        });
      if ((features & HOST_CF_STOP) || i + 1 >= v.size() || v[i + 1].ea != in.end()) break;
      ++i;
      sp = out;
    }
  }
  // What the flow does not reach goes on from the instruction before it.
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].reached) continue;
    v[i].sp_in = i ? v[i - 1].sp_in + v[i - 1].effect : 0;
    v[i].effect = effect_of(v, i, v[i].sp_in, frame, answers);
  }

  // The instructions do not overlap: their ends are in address order too.
  std::vector<functions::SpPoint>& points = scratch.points;
  points.clear();
  for (size_t i = 0; i < v.size(); ++i) {
    signed_offset_t change;
    if (i + 1 < v.size()) change = v[i + 1].sp_in - v[i].sp_in;
    else change = (features_of(v[i].d.instruction_type) & HOST_CF_STOP) ? 0 : v[i].effect;
    if (change) points.push_back({v[i].end(), change});
  }
  auto is_end = [&v](address_t ea) {
    auto it = std::lower_bound(v.begin(), v.end(), ea, [](const Insn& in, address_t a) { return in.end() < a; });
    return it != v.end() && it->end() == ea;
  };
  // User changes where no instruction of the function ends still move SP from there on.
  const auto& user = user_sp_changes();
  const size_t computed = points.size();
  for (auto it = user.upper_bound(start); it != user.end() && it->first <= end; ++it)
    if (it->second && !is_end(it->first)) points.push_back({it->first, it->second});
  if (points.size() != computed)
    std::inplace_merge(points.begin(), points.begin() + computed, points.end(),
                       [](const functions::SpPoint& a, const functions::SpPoint& b) { return a.at < b.at; });
  f.extra.sp_points.assign(points);

  lay_out_frame(f, v, answers);
  const uint32_t purged_bytes = purged_on_return(v);
  const bool purge_changed = purged_bytes != f.record.purged_bytes;
  f.record.purged_bytes = purged_bytes;
  f.extra.stack_dirty = false;
  f.extra.stack_suspect = false;
  functions::StackWitness& w = f.extra.witness;
  scratch.callees.clear();
  scratch.models.clear();
  w.valid = answers.witness(scratch.callees, scratch.models);
  w.reads.assign(scratch.callees, scratch.models);
  w.value_generation = space.value_generation();
  w.local_size = f.record.local_size;
  w.saved_registers_size = f.record.saved_registers_size;
  w.frame_flag = static_cast<uint8_t>(f.record.flags & HOST_FUNC_FRAME);
  w.purged_bytes = f.record.purged_bytes;
  if (purge_changed) requeue_callers(start, 0);
}

namespace {

// True when the witness of f's last analysis still holds: the bytes, the record fields the
// analysis set and every answer of its callees are as they were. Asking a callee may work
// the callee out first (purged_bytes), as the analysis itself would.
bool witness_holds(functions::FunctionEntry& f) {
  const functions::StackWitness& w = f.extra.witness;
  const host_function_record_t& r = f.record;
  if (!w.valid || w.value_generation != db().space().value_generation() || r.local_size != w.local_size ||
      r.saved_registers_size != w.saved_registers_size || (r.flags & HOST_FUNC_FRAME) != w.frame_flag ||
      r.purged_bytes != w.purged_bytes)
    return false;
  const std::span<const CalleeModel> models = w.models();
  for (const functions::CalleeAnswer& a : w.callees()) {
    const CalleeModel m = callee_model(a.target);
    if (!(m == (a.model ? models[a.model - 1] : CalleeModel{}))) return false;
    if ((a.flags & functions::CalleeAnswer::kPurgedAsked) && counted_purge(purged_bytes(a.target, 0)) != a.purged)
      return false;
  }
  return true;
}

}  // namespace

void refresh_stack(functions::FunctionEntry& f) {
  if (!f.extra.stack_dirty) {
    struct InProgress {
      explicit InProgress(address_t e) { in_progress().push_back(e); }
      ~InProgress() { in_progress().pop_back(); }
    } guard(f.record.start);
    // A callee worked out meanwhile may have found that f must be done again.
    if (witness_holds(f) && !f.extra.stack_dirty) {
      f.extra.stack_suspect = false;
      return;
    }
  }
  analyze_stack(f);
}

void ensure_stack(functions::FunctionEntry& f) {
  if ((f.extra.stack_dirty || f.extra.stack_suspect) && !is_in_progress(f.record.start)) refresh_stack(f);
}

void mark_stack_suspect(functions::FunctionEntry& f) {
  f.extra.stack_suspect = true;
  analysis().queue_stack(f.record.start);
}

signed_offset_t sp_change_at(functions::FunctionEntry& f, address_t ea) {
  auto& user = user_sp_changes();
  if (auto it = user.find(ea); it != user.end()) return it->second;
  ensure_stack(f);
  const std::span<const functions::SpPoint> points = f.extra.sp_points.get<0>();
  auto it = std::lower_bound(points.begin(), points.end(), ea, [](const auto& p, address_t a) { return p.at < a; });
  return it == points.end() || it->at != ea ? 0 : it->change;
}

signed_offset_t sp_delta_at(functions::FunctionEntry& f, address_t ea) {
  ensure_stack(f);
  signed_offset_t sum = 0;
  for (const auto& [at, change] : f.extra.sp_points.get<0>()) {
    if (at > ea) break;
    if (at > f.record.start) sum += change;
  }
  return sum;
}

}  // namespace zelk::code
