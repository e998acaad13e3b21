#include "code/code_flow.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "code/address_set.h"
#include "code/auto_analysis.h"
#include "code/function_table.h"
#include "code/instruction_types.h"
#include "code/jump_tables.h"
#include "code/noreturn_calls.h"
#include "code/settled_code.h"
#include "code/x86_decoder.h"
#include "code/xref_table.h"
#include "database/database.h"

namespace zelk::code {

namespace {

bool is_branch(uint16_t instruction_type) {
  return instruction_type == HOST_INSN_JMP || instruction_type == HOST_INSN_JCC || instruction_type == HOST_INSN_LOOP ||
         instruction_type == HOST_INSN_JCXZ;
}

// Types whose memory operand is not read: the address is only taken.
bool takes_address(uint16_t instruction_type) { return instruction_type == HOST_INSN_LEA; }

bool in_program(address_t ea) { return db().segment_at(ea) != nullptr; }

void mark_function_dirty(address_t ea) {
  if (functions::FunctionEntry* f = functions::functions().entry_at(ea)) {
    f->extra.stack_dirty = true;
    analysis().queue_stack(f->record.start);
  }
}

}  // namespace

bool can_hold_code(address_t ea) {
  const auto* seg = db().segment_at(ea);
  return seg && seg->record.type != HOST_SEG_XTRN;
}

bool is_code_head(address_t ea) { return db().space().is_code_head(ea); }

address_t insn_ending_at(address_t ea) {
  if (ea == 0) return NO_ADDRESS;
  const auto& space = db().space();
  const address_t head = space.item_head(ea - 1);
  if (!space.is_code_head(head) || space.item_end(head) != ea) return NO_ADDRESS;
  return head;
}

address_t insn_falling_into(address_t ea) {
  const address_t before = insn_ending_at(ea);
  host_decoded_insn_t d;
  if (before == NO_ADDRESS || decode_at(before, d) <= 0 || (features_of(d.instruction_type) & HOST_CF_STOP))
    return NO_ADDRESS;
  return before;
}

namespace {

// make_insn over an address that is no instruction yet, keeping the decode in insn: its
// length, 0 when none was made.
int make_new_insn(address_t ea, host_decoded_insn_t& insn) {
  auto& space = db().space();
  if (!can_hold_code(ea)) return 0;
  int len = decode_at(ea, insn);
  if (len <= 0) return 0;
  // Fails over another item or its tail: the address is almost always free, so it is not
  // asked before the decode as well.
  if (!space.make_item(ea, static_cast<address_size_t>(len), HOST_FF_CODE, 0)) return 0;
  mark_function_dirty(ea);
  return len;
}

}  // namespace

bool make_insn(address_t ea) {
  if (is_code_head(ea)) return true;
  host_decoded_insn_t insn;
  return make_new_insn(ea, insn) > 0;
}

address_t import_through_cell(address_t cell) {
  auto& space = db().space();
  // Asked of most call targets (code): the class is read off the head bits alone.
  if (!space.is_data_head(cell) || space.item_size(cell) != 4) return NO_ADDRESS;
  uint8_t b[4];
  if (space.get_bytes(cell, b) != 4) return NO_ADDRESS;
  address_t target = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
  const auto* seg = db().segment_at(target);
  return seg && seg->record.type == HOST_SEG_XTRN ? target : NO_ADDRESS;
}

namespace {

// A reference the analysis makes from an instruction.
struct PlannedRef {
  address_t to;
  uint8_t type;
};

// The references of one instruction: at most two an operand.
class RefPlan {
 public:
  // Adds the reference as XrefTable::add would to the table: one per target, the last type
  // given winning.
  void add(address_t to, uint8_t type) {
    for (PlannedRef& r : *this)
      if (r.to == to) {
        r.type = type;
        return;
      }
    refs_[size_++] = {to, type};
  }
  size_t size() const { return size_; }
  PlannedRef* begin() { return refs_.data(); }
  PlannedRef* end() { return refs_.data() + size_; }
  const PlannedRef* begin() const { return refs_.data(); }
  const PlannedRef* end() const { return refs_.data() + size_; }

 private:
  std::array<PlannedRef, 2 * HOST_MAX_OPERANDS> refs_;
  size_t size_ = 0;
};

void plan_memory_ref(RefPlan& plan, const host_decoded_insn_t& insn, int n, address_t target) {
  if (!in_program(target)) return;
  uint8_t type = HOST_XREF_READ;
  if (takes_address(insn.instruction_type)) type = HOST_XREF_OFFSET;
  else if (n == 0 && (features_of(insn.instruction_type) & HOST_CF_CHG1)) type = HOST_XREF_WRITE;
  plan.add(target, type);
}

// True when the references from ea are the plan and the jumps to the cases (sorted)
// already, all of them the analysis' own: doing the instruction again changes nothing.
// (References from the other bytes of an instruction go with the items that made them.)
bool refs_in_place(address_t ea, const RefPlan& plan, std::span<const address_t> cases) {
  size_t found = 0;
  const bool all_planned = xrefs().walk_from(ea, [&](const Xref& x) {
    if (x.user || ++found > plan.size() + cases.size()) return false;
    auto it = std::find_if(plan.begin(), plan.end(), [&](const PlannedRef& r) { return r.to == x.to; });
    if (it != plan.end()) return it->type == x.type;
    return x.type == HOST_XREF_JUMP && std::binary_search(cases.begin(), cases.end(), x.to);
  });
  return all_planned && found == plan.size() + cases.size();
}

}  // namespace

namespace {

// analyze_insn over the instruction at ea decoded as insn (len bytes, 0: no decode).
Successors analyze_decoded(address_t ea, const host_decoded_insn_t& insn, int len) {
  Successors out;
  if (len <= 0) return out;
  const uint32_t features = features_of(insn.instruction_type);

  // The references are planned first: an instruction analysed before usually has them in
  // place, and the table is left alone then.
  RefPlan plan;
  for (int n = 0; n < HOST_MAX_OPERANDS; ++n) {
    const host_insn_operand_t& op = insn.ops[n];
    switch (op.type) {
      case HOST_OP_NEAR:
        if (!in_program(op.addr)) break;
        if (insn.instruction_type == HOST_INSN_CALL && op.addr == uint64_t(ea) + len) {
          // call $+5 (the address of the code in a register, for position-independent
          // code) goes on with the next instruction: no function there.
          plan.add(op.addr, HOST_XREF_JUMP);
        } else if (insn.instruction_type == HOST_INSN_CALL) {
          plan.add(op.addr, HOST_XREF_CALL);
          if (can_hold_code(op.addr)) analysis().queue_function(op.addr);
        } else if (is_branch(insn.instruction_type)) {
          plan.add(op.addr, HOST_XREF_JUMP);
          if (can_hold_code(op.addr)) out.next.push_back(op.addr);
        }
        break;
      case HOST_OP_MEM:
        plan_memory_ref(plan, insn, n, op.addr);
        if (n == 0 && (insn.instruction_type == HOST_INSN_CALLI || insn.instruction_type == HOST_INSN_JMPI)) {
          // call [__imp_X] / jmp [__imp_X]: the cell holds the import's address, so the
          // instruction calls (or jumps to) the import itself.
          address_t import = import_through_cell(op.addr);
          if (import != NO_ADDRESS)
            plan.add(import, insn.instruction_type == HOST_INSN_CALLI ? HOST_XREF_CALL : HOST_XREF_JUMP);
        }
        break;
      case HOST_OP_DISPL:
        // table[index*scale]: no base register, so the displacement is an address.
        if (op.reg == HOST_R_NONE) plan_memory_ref(plan, insn, n, op.addr);
        break;
      case HOST_OP_IMM:
        if (in_program(op.value)) plan.add(op.value, HOST_XREF_OFFSET);
        break;
      default:
        break;
    }
  }
  if (insn.instruction_type == HOST_INSN_JMPI) {
    // A case that is also a planned target (none is expected) is left to the plan.
    out.cases = jump_tables().cases_of(ea, insn);
    for (const PlannedRef& r : plan)
      if (std::binary_search(out.cases.begin(), out.cases.end(), r.to)) out.cases = {};
  }
  // A new instruction has no references yet: nothing to compare or to remove.
  XrefTable& refs = xrefs();
  const bool fresh = !refs.has_refs_from(ea, uint64_t(ea) + len);
  if (fresh || !refs_in_place(ea, plan, out.cases)) {
    if (!fresh) refs.remove_from_range(ea, uint64_t(ea) + len);
    for (const PlannedRef& r : plan) refs.add(ea, r.to, r.type, false);
    for (address_t to : out.cases) refs.add(ea, to, HOST_XREF_JUMP, false);
  }
  // Nothing comes back from a call that never returns: what follows it is not reached, but
  // for the int3 a compiler puts right behind such a call.
  const bool call = insn.instruction_type == HOST_INSN_CALL || insn.instruction_type == HOST_INSN_CALLI;
  if (!(features & HOST_CF_STOP)) {
    const uint64_t next = uint64_t(ea) + len;
    const bool goes_on = !call || !call_never_returns(call_target(ea, insn, len)) || trap_behind_call(next);
    if (goes_on && next <= 0xFFFFFFFFu) out.next.push_back(static_cast<address_t>(next));
  }
  const uint16_t t = insn.instruction_type;
  out.may_settle = t != HOST_INSN_CALL && t != HOST_INSN_CALLI && t != HOST_INSN_JMPI;
  return out;
}

// An instruction made and decoded, waiting for its analysis; the decode holds while the
// byte values stay at generation.
struct DecodedInsn {
  address_t ea;
  int len;
  uint64_t generation;
  host_decoded_insn_t insn;
};

// analyze_made right after make_decoded: the instruction is there, decoded from the bytes as
// they are.
Successors analyze_just_made(const DecodedInsn& d) { return analyze_decoded(d.ea, d.insn, d.len); }

Successors analyze_made(const DecodedInsn& d) {
  if (!is_code_head(d.ea)) return {};
  if (d.generation == db().space().value_generation()) return analyze_just_made(d);
  host_decoded_insn_t insn;
  const int len = decode_at(d.ea, insn);
  return analyze_decoded(d.ea, insn, len);
}

// make_insn: the instruction made (or found) at ea with its decode; false when none is there.
bool make_decoded(address_t ea, DecodedInsn& d) {
  d.ea = ea;
  d.generation = db().space().value_generation();
  if (is_code_head(ea)) {
    d.len = decode_at(ea, d.insn);
    return true;
  }
  d.len = make_new_insn(ea, d.insn);
  return d.len > 0;
}

}  // namespace

Successors analyze_insn(address_t ea) {
  if (!is_code_head(ea)) return {};
  host_decoded_insn_t insn;
  const int len = decode_at(ea, insn);
  return analyze_decoded(ea, insn, len);
}

std::optional<Successors> make_and_analyze(address_t ea) {
  DecodedInsn d;
  if (!make_decoded(ea, d)) return std::nullopt;
  return analyze_just_made(d);
}

void settle_if_done(address_t ea, const Successors& s) {
  if (s.may_settle) settle_if_done(ToSettle{ea, s.next});
}

void settle_if_done(const ToSettle& t) {
  for (address_t next : t.next)
    if (!is_code_head(next)) return;
  settled_code().insert(t.ea);
}

namespace {

// What follow_flow works with, kept from one call to the next: it runs for every instruction
// queued, and most calls find little or nothing to do.
struct FlowScratch {
  std::vector<DecodedInsn> work;
  std::vector<ToSettle> analysed;
  AddressSet seen;
  bool busy = false;
};

void follow_flow_with(address_t ea, FlowScratch& scratch) {
  // Most instructions queued are settled: nothing is decoded, nor a record made ready.
  const bool made = is_code_head(ea);
  if (made && settled_code().contains(ea)) return;
  std::vector<DecodedInsn>& work = scratch.work;
  work.clear();
  DecodedInsn& first = work.emplace_back();
  if (made) {
    make_decoded(ea, first);
  } else if (!make_decoded(ea, first) || settled_code().contains(ea)) {
    return;
  }
  AddressSet& seen = scratch.seen;
  seen.clear();
  seen.insert(ea);
  auto& analysed = scratch.analysed;
  analysed.clear();
  DecodedInsn d;
  while (!work.empty()) {
    d = work.back();
    work.pop_back();
    Successors s = analyze_made(d);
    auto go_on = [&](address_t next) {
      // Code that was there already has been analysed (or is queued itself).
      if (is_code_head(next) || !seen.insert(next)) return;
      DecodedInsn& made = work.emplace_back();
      if (!make_decoded(next, made)) work.pop_back();
    };
    for (address_t next : s.next) go_on(next);
    for (address_t next : s.cases) go_on(next);
    if (s.may_settle) analysed.push_back({d.ea, s.next});
  }
  for (const ToSettle& t : analysed) settle_if_done(t);
}

}  // namespace

void follow_flow(address_t ea) {
  // Asked of every instruction of the ranges analysed again, and most are settled: the
  // answer comes before anything is made ready for a walk.
  if (is_code_head(ea) && settled_code().contains(ea)) return;
  const SettledCode::Walk walk;
  static FlowScratch shared;
  if (shared.busy) {
    FlowScratch own;
    follow_flow_with(ea, own);
    return;
  }
  struct Use {
    FlowScratch& s;
    explicit Use(FlowScratch& s) : s(s) { s.busy = true; }
    ~Use() {
      s.busy = false;
      // A walk over a huge body does not keep its buffers for all the small ones.
      constexpr size_t kKept = 4096;
      if (s.work.capacity() > kKept) std::vector<DecodedInsn>().swap(s.work);
      if (s.analysed.capacity() > kKept) std::vector<ToSettle>().swap(s.analysed);
    }
  } use(shared);
  follow_flow_with(ea, shared);
}

}  // namespace zelk::code
