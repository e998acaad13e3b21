#include "code/stack_analysis.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "code/auto_analysis.h"
#include "code/code_flow.h"
#include "code/instruction_types.h"
#include "code/x86_decoder.h"
#include "code/xref_table.h"
#include "core/database.h"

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

struct Insn {
  address_t ea;
  uint32_t size;
  host_decoded_insn_t d;
  signed_offset_t sp_in = 0;
  bool reached = false;
  signed_offset_t effect = 0;
  address_t end() const { return ea + size; }
};

std::set<address_t>& in_progress() {
  static std::set<address_t> s;
  return s;
}

uint32_t features_of(uint16_t instruction_type) {
  const InstructionTypeInfo* info = instruction_type_info(instruction_type);
  return info ? info->features : 0;
}

bool is_reg32(const host_insn_operand_t& op, uint16_t reg) {
  return op.type == HOST_OP_REG && op.reg == reg && op.dtype == HOST_OPW_DWORD;
}

bool is_imm(const host_insn_operand_t& op) { return op.type == HOST_OP_IMM; }

signed_offset_t push_size(const host_insn_operand_t& op) { return op.dtype == HOST_OPW_WORD ? 2 : 4; }

// The address a call goes to, or the cell it calls through; NO_ADDRESS when a register.
address_t call_target(const host_decoded_insn_t& d) {
  const host_insn_operand_t& op = d.ops[0];
  if (d.instruction_type == HOST_INSN_CALL && op.type == HOST_OP_NEAR) return op.addr;
  if (d.instruction_type == HOST_INSN_CALLI && op.type == HOST_OP_MEM) return op.addr;
  return NO_ADDRESS;
}

bool is_stack_probe(address_t target) {
  if (target == NO_ADDRESS) return false;
  for (address_t a : {target, import_through_cell(target)}) {
    if (a == NO_ADDRESS) continue;
    if (const std::string* n = db().name(a))
      if (n->find("chkstk") != std::string::npos || n->find("alloca_probe") != std::string::npos)
        return true;
  }
  return false;
}

// The size a stack probe at v[i] allocates: EAX loaded with an immediate shortly before.
signed_offset_t probe_size(const std::vector<Insn>& v, size_t i) {
  for (size_t k = i; k-- > 0 && i - k <= kProbeLookBack;) {
    const host_decoded_insn_t& d = v[k].d;
    if (d.instruction_type == HOST_INSN_MOV && is_reg32(d.ops[0], HOST_R_EAX) && is_imm(d.ops[1]))
      return static_cast<signed_offset_t>(d.ops[1].value);
    if (features_of(d.instruction_type) & (HOST_CF_CALL | HOST_CF_STOP)) break;
  }
  return 0;
}

int64_t purged_bytes(address_t target, int depth);

// One-instruction jump functions purge what their target purges.
std::optional<address_t> thunk_target(const functions::FunctionEntry& f) {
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
  if (f->extra.stack_dirty && !in_progress().count(f->record.start) &&
      in_progress().size() < kMaxNestedAnalyses)
    analyze_stack(*f);
  return f->record.purged_bytes;
}

// The change the instruction v[i] makes when SP is sp before it; updates what the frame
// pointer was set to.
signed_offset_t computed_effect(const std::vector<Insn>& v, size_t i, signed_offset_t sp, std::optional<signed_offset_t>& ebp) {
  const host_decoded_insn_t& d = v[i].d;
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
      if (is_stack_probe(target)) return -probe_size(v, i);
      int64_t purged = purged_bytes(target, 0);
      return purged > 0 ? static_cast<signed_offset_t>(std::min<int64_t>(purged, 0x7FFFFFFF)) : 0;
    }
    default:
      return 0;
  }
}

signed_offset_t effect_of(const std::vector<Insn>& v, size_t i, signed_offset_t sp, std::optional<signed_offset_t>& ebp) {
  signed_offset_t computed = computed_effect(v, i, sp, ebp);
  auto& user = user_sp_changes();
  auto it = user.find(v[i].end());
  return it != user.end() ? it->second : computed;
}

bool is_local_branch(uint16_t instruction_type) {
  return instruction_type == HOST_INSN_JMP || instruction_type == HOST_INSN_JCC || instruction_type == HOST_INSN_LOOP ||
         instruction_type == HOST_INSN_JCXZ;
}

bool is_probe_call(const host_decoded_insn_t& d) {
  return (d.instruction_type == HOST_INSN_CALL || d.instruction_type == HOST_INSN_CALLI) && is_stack_probe(call_target(d));
}

// local_size, saved_registers_size and the frame-pointer flag from the prologue.
void lay_out_frame(functions::FunctionEntry& f, const std::vector<Insn>& v) {
  host_function_record_t& r = f.record;
  std::optional<signed_offset_t> ebp;
  std::optional<size_t> alloc;  // the instruction that allocates the locals
  size_t i = 0;
  for (; i < v.size() && i < kMaxPrologue; ++i) {
    if (i > 0 && v[i].ea != v[i - 1].end()) break;
    const host_decoded_insn_t& d = v[i].d;
    const host_insn_operand_t& op0 = d.ops[0];
    const host_insn_operand_t& op1 = d.ops[1];
    if (d.instruction_type == HOST_INSN_PUSH && op0.type == HOST_OP_REG) continue;
    if (d.instruction_type == HOST_INSN_MOV && is_reg32(op0, HOST_R_EBP) && is_reg32(op1, HOST_R_ESP)) {
      if (!ebp) ebp = v[i].sp_in;
      continue;
    }
    if (d.instruction_type == HOST_INSN_ENTER) {
      if (!ebp) ebp = v[i].sp_in - 4;
      if (!alloc) alloc = i;
      continue;
    }
    if ((d.instruction_type == HOST_INSN_SUB || d.instruction_type == HOST_INSN_ADD) && is_reg32(op0, HOST_R_ESP) && is_imm(op1)) {
      // One allocation: lowering SP once; anything more on ESP is the body.
      signed_offset_t lowers = d.instruction_type == HOST_INSN_SUB ? static_cast<signed_offset_t>(op1.value) : -static_cast<signed_offset_t>(op1.value);
      if (alloc || lowers <= 0) break;
      alloc = i;
      continue;
    }
    if (d.instruction_type == HOST_INSN_AND && is_reg32(op0, HOST_R_ESP)) continue;
    if (d.instruction_type == HOST_INSN_MOV && is_reg32(op0, HOST_R_EAX) && is_imm(op1)) continue;
    if (is_probe_call(d)) {
      if (!alloc) alloc = i;
      continue;
    }
    break;
  }
  signed_offset_t sp_end = 0;
  if (!v.empty()) sp_end = i < v.size() ? v[i].sp_in : v[i - 1].sp_in + v[i - 1].effect;

  int64_t local_size = 0, saved_registers_size = 0;
  if (ebp) {
    // The frame pointer marks the top of the locals; the registers saved before it (the
    // old frame pointer among them) lie between it and the return address.
    saved_registers_size = -int64_t(*ebp);
    local_size = int64_t(*ebp) - sp_end;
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
    caller->extra.stack_dirty = true;
    analysis().queue_stack(caller->record.start);
    if (x.type == HOST_XREF_JUMP && depth < kMaxPurgedDepth && thunk_target(*caller))
      requeue_callers(caller->record.start, depth + 1);
  }
}


void analyze_stack(functions::FunctionEntry& f) {
  const address_t start = f.record.start, end = f.record.end;
  // Marks the function as being worked out while this runs (callees skip it).
  struct InProgress {
    address_t ea;
    explicit InProgress(address_t e) : ea(e) { in_progress().insert(e); }
    ~InProgress() { in_progress().erase(ea); }
  } guard(start);
  auto& space = db().space();

  std::vector<Insn> v;
  for (address_t a = space.is_head(start) ? start : space.next_head(start, end); a != NO_ADDRESS && a < end;
       a = space.next_head(a, end)) {
    if (!is_code_head(a)) continue;
    Insn in{};
    in.ea = a;
    int len = decode_at(a, in.d);
    if (len <= 0) continue;
    in.size = static_cast<uint32_t>(len);
    v.push_back(in);
  }
  std::unordered_map<address_t, size_t> index;
  for (size_t i = 0; i < v.size(); ++i) index[v[i].ea] = i;

  // The SP before each instruction, along the flow from the entry; the fall-through is
  // taken before the jumps, so the prologue is met first.
  std::optional<signed_offset_t> ebp;
  std::vector<std::pair<size_t, signed_offset_t>> work;
  if (!v.empty() && v[0].ea == start) work.emplace_back(0, 0);
  while (!work.empty()) {
    auto [i, sp] = work.back();
    work.pop_back();
    Insn& in = v[i];
    if (in.reached) continue;
    in.reached = true;
    in.sp_in = sp;
    in.effect = effect_of(v, i, sp, ebp);
    const signed_offset_t out = sp + in.effect;
    const uint32_t features = features_of(in.d.instruction_type);
    if (is_local_branch(in.d.instruction_type) && in.d.ops[0].type == HOST_OP_NEAR)
      if (auto it = index.find(in.d.ops[0].addr); it != index.end()) work.emplace_back(it->second, out);
    if (!(features & HOST_CF_STOP) && i + 1 < v.size() && v[i + 1].ea == in.end())
      work.emplace_back(i + 1, out);
  }
  // What the flow does not reach goes on from the instruction before it.
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].reached) continue;
    v[i].sp_in = i ? v[i - 1].sp_in + v[i - 1].effect : 0;
    v[i].effect = effect_of(v, i, v[i].sp_in, ebp);
  }

  std::map<address_t, signed_offset_t> points;
  std::set<address_t> ends;
  for (size_t i = 0; i < v.size(); ++i) {
    signed_offset_t change;
    if (i + 1 < v.size()) change = v[i + 1].sp_in - v[i].sp_in;
    else change = (features_of(v[i].d.instruction_type) & HOST_CF_STOP) ? 0 : v[i].effect;
    ends.insert(v[i].end());
    if (change) points[v[i].end()] += change;
  }
  // User changes where no instruction of the function ends still move SP from there on.
  const auto& user = user_sp_changes();
  for (auto it = user.upper_bound(start); it != user.end() && it->first <= end; ++it)
    if (!ends.count(it->first) && it->second) points[it->first] += it->second;
  std::erase_if(points, [](const auto& p) { return p.second == 0; });
  f.extra.sp_points = std::move(points);

  lay_out_frame(f, v);
  const uint32_t purged_bytes = purged_on_return(v);
  const bool purge_changed = purged_bytes != f.record.purged_bytes;
  f.record.purged_bytes = purged_bytes;
  f.extra.stack_dirty = false;
  if (purge_changed) requeue_callers(start, 0);
}

void ensure_stack(functions::FunctionEntry& f) {
  if (f.extra.stack_dirty && !in_progress().count(f.record.start)) analyze_stack(f);
}

signed_offset_t sp_change_at(functions::FunctionEntry& f, address_t ea) {
  auto& user = user_sp_changes();
  if (auto it = user.find(ea); it != user.end()) return it->second;
  ensure_stack(f);
  auto it = f.extra.sp_points.find(ea);
  return it == f.extra.sp_points.end() ? 0 : it->second;
}

signed_offset_t sp_delta_at(functions::FunctionEntry& f, address_t ea) {
  ensure_stack(f);
  signed_offset_t sum = 0;
  for (const auto& [at, change] : f.extra.sp_points) {
    if (at > ea) break;
    if (at > f.record.start) sum += change;
  }
  return sum;
}

}  // namespace zelk::code
