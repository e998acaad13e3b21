#include "code/stack_helpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "code/address_set.h"
#include "code/auto_analysis.h"
#include "code/code_flow.h"
#include "code/function_table.h"
#include "code/instruction_types.h"
#include "code/stack_analysis.h"
#include "code/x86_decoder.h"
#include "code/xref_table.h"
#include "database/database.h"
#include "names/rename_watch.h"

namespace zelk::code {

namespace {

// A frame helper's body is run this many instructions at most, a probe's body is looked at
// this far, and jumps (thunks, a tail jump to the probe) are followed this often.
constexpr int kMaxSimulated = 64;
constexpr int kMaxProbeScan = 48;
constexpr int kMaxJumps = 4;
// A probe takes the caller's SP (lea reg, [esp+d]) right after saving the register, or one
// instruction later (clang's runtime): a body that has not by then is no probe and is read
// no further. Nearly every routine begins with a push.
constexpr int kProbeTakesSpWithin = 3;

// A run of bytes that instructions of one body were read from, one after another.
struct Span {
  address_t ea;
  uint32_t size;
};

// Decodes instructions and keeps where it read them, so that what was learnt from them can
// be checked against the database later. The probe scans and the run of one body read the
// same instructions: each is decoded once.
class Reader {
 public:
  void clear() {
    read_at_.clear();
    read_.clear();
    spans_.clear();
    undecoded_ = false;
  }
  int decode(address_t ea, host_decoded_insn_t& d) {
    for (size_t i = 0; i < read_at_.size(); ++i)
      if (read_at_[i] == ea) {
        d = read_[i].insn;
        return read_[i].len;
      }
    int len = decode_at(ea, d);
    read_at_.push_back(ea);
    read_.push_back({len > 0 ? len : 0, d});
    if (len <= 0) {
      undecoded_ = true;
      return 0;
    }
    // Instructions read one after another make one span: a body costs a few spans, not one
    // per instruction.
    if (spans_.empty() || uint64_t(spans_.back().ea) + spans_.back().size != ea) spans_.push_back({ea, 0});
    spans_.back().size += static_cast<uint32_t>(len);
    return len;
  }
  const std::vector<Span>& spans() const { return spans_; }
  // True when an instruction could not be decoded: which bytes that read is not known, and
  // the body is read again whenever a byte value may have changed.
  bool undecoded() const { return undecoded_; }

 private:
  struct Read {
    int len;
    host_decoded_insn_t insn;
  };
  std::vector<address_t> read_at_;
  std::vector<Read> read_;
  std::vector<Span> spans_;
  bool undecoded_ = false;
};

// A fingerprint of the values of the spans' bytes and of where they lie: what a body said
// holds while it stays the same. nullopt when a byte has no value.
std::optional<uint64_t> fingerprint(std::span<const Span> spans) {
  auto mix = [](uint64_t h, uint64_t w) {
    h ^= w * 0x9E3779B97F4A7C15ull;
    h = (h << 31 | h >> 33) * 0xBF58476D1CE4E5B9ull;
    return h;
  };
  uint64_t h = mix(0x243F6A8885A308D3ull, spans.size());
  std::array<uint8_t, 256> chunk;  // a multiple of 8: the words of a span do not depend on it
  for (const Span& s : spans) {
    h = mix(h, uint64_t(s.ea) << 32 | s.size);
    for (uint32_t done = 0; done < s.size;) {
      const uint32_t n = std::min<uint32_t>(s.size - done, chunk.size());
      if (db().space().get_bytes(s.ea + done, std::span<uint8_t>(chunk.data(), n)) != n) return std::nullopt;
      for (uint32_t i = 0; i < n; i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, chunk.data() + i, std::min<uint32_t>(8, n - i));
        h = mix(h, w);
      }
      done += n;
    }
  }
  // The last words reach every bit.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

bool is_gpr32(const host_insn_operand_t& op) {
  return op.type == HOST_OP_REG && op.reg <= HOST_R_EDI && op.dtype == HOST_OPW_DWORD;
}

bool is_memory(const host_insn_operand_t& op) {
  return op.type == HOST_OP_MEM || op.type == HOST_OP_PHRASE || op.type == HOST_OP_DISPL;
}

// --- names -------------------------------------------------------------------------------

std::string_view bare_name(std::string_view n) {
  if (n.substr(0, 6) == "__imp_") n.remove_prefix(6);
  while (!n.empty() && n.front() == '_') n.remove_prefix(1);
  return n;
}

CalleeModel model_of_role_name(std::string_view full) {
  CalleeModel m;
  if (full.find("chkstk") != std::string_view::npos || full.find("alloca_probe") != std::string_view::npos) {
    m.role = CalleeRole::probe;
    return m;
  }
  const std::string_view n = bare_name(full);
  if (n == "SEH_prolog4" || n == "SEH_prolog4_GS") {
    m.role = CalleeRole::frame_builder;
    m.n_slot = 1;
    m.sp_change = -28;
    m.frame_pointer = 4;
    m.local_size = 16;
  } else if (n == "EH_prolog3" || n == "EH_prolog3_GS" || n == "EH_prolog3_catch" || n == "EH_prolog3_catch_GS") {
    m.role = CalleeRole::frame_builder;
    m.n_slot = 0;
    m.sp_change = -28;
    m.frame_pointer = 0;
    m.local_size = 12;
  } else if (n == "EH_prolog") {
    m.role = CalleeRole::frame_builder;
    m.n_slot = -1;
    m.sp_change = -16;
    m.frame_pointer = -4;
    m.local_size = 12;
  } else if (n == "SEH_epilog4" || n == "SEH_epilog4_GS" || n == "EH_epilog3" || n == "EH_epilog3_GS" ||
             n == "EH_epilog3_catch_GS") {
    m.role = CalleeRole::frame_release;
    m.release_offset = 4;
  }
  return m;
}

// The model the names along the way to the routine give: the target's, the import its cell
// leads to, and (through one-jump thunks) the names of what the thunks jump to.
std::optional<CalleeModel> model_by_name(address_t target) {
  for (int depth = 0; target != NO_ADDRESS && depth <= kMaxJumps; ++depth) {
    for (address_t a : {target, import_through_cell(target)}) {
      if (a == NO_ADDRESS) continue;
      if (const std::string* n = db().name(a)) {
        CalleeModel m = model_of_role_name(*n);
        if (m.role != CalleeRole::none) return m;
      }
    }
    host_decoded_insn_t d;
    if (decode_at(target, d) <= 0) break;
    if (d.instruction_type == HOST_INSN_JMP && d.ops[0].type == HOST_OP_NEAR) target = d.ops[0].addr;
    else if (d.instruction_type == HOST_INSN_JMPI && d.ops[0].type == HOST_OP_MEM) target = d.ops[0].addr;
    else break;
  }
  return std::nullopt;
}

// --- frame helpers, run over symbolic values ----------------------------------------------

struct Val {
  enum Kind : uint8_t { unknown, constant, stack, caller_ebp, arg, ret };
  Kind kind = unknown;
  int64_t off = 0;  // the constant, or the offset from the stack at entry / the caller's EBP
  int n = 0;        // stack: how many times N (the word the caller pushed) was subtracted
  int word = 0;     // arg: the word at [ESP at entry + 4 * word]

  static Val of(Kind k, int64_t off = 0) {
    Val v;
    v.kind = k;
    v.off = off;
    return v;
  }
  bool is_address() const { return kind == stack || kind == caller_ebp; }
};

class Simulation {
 public:
  explicit Simulation(Reader& reader) : reader_(reader) {
    reg_[HOST_R_ESP] = Val::of(Val::stack);
    reg_[HOST_R_EBP] = Val::of(Val::caller_ebp);
  }

  std::optional<CalleeModel> run(address_t ea) {
    int jumps = 0, calls = 0;
    for (int steps = 0; steps < kMaxSimulated; ++steps) {
      host_decoded_insn_t d;
      int len = reader_.decode(ea, d);
      if (len <= 0) return std::nullopt;
      const address_t next = ea + static_cast<address_t>(len);
      switch (step(d)) {
        case Step::next: ea = next; break;
        case Step::fail: return std::nullopt;
        case Step::call:
          if (++calls > 2) return std::nullopt;
          for (uint16_t r : {HOST_R_EAX, HOST_R_ECX, HOST_R_EDX}) reg_[r] = Val{};
          ea = next;
          break;
        case Step::jump:
          if (++jumps > kMaxJumps) return std::nullopt;
          ea = d.ops[0].addr;
          break;
        case Step::ret: return result(d);
      }
    }
    return std::nullopt;
  }

 private:
  enum class Step { next, fail, call, jump, ret };
  using Key = std::tuple<int, int64_t, int>;

  static Key key(const Val& a) { return {a.kind, a.off, a.n}; }

  Val load(const Val& address) const {
    if (!address.is_address()) return {};
    if (auto it = mem_.find(key(address)); it != mem_.end()) return it->second;
    if (address.kind == Val::stack && address.n == 0 && address.off >= 0 && address.off % 4 == 0) {
      if (address.off == 0) return Val::of(Val::ret);
      Val v = Val::of(Val::arg);
      v.word = static_cast<int>(address.off / 4);
      return v;
    }
    return {};
  }
  void store(const Val& address, const Val& v) {
    if (address.is_address()) mem_[key(address)] = v;
  }

  // The address a memory operand names; unknown for one off the stack.
  Val address(const host_decoded_insn_t& d, const host_insn_operand_t& op) const {
    if (d.auxpref & HOST_PREF_SEG) return {};
    if (op.type == HOST_OP_MEM) return Val::of(Val::constant, op.addr);
    if ((op.type != HOST_OP_PHRASE && op.type != HOST_OP_DISPL) || op.index_reg != HOST_INDEX_NONE ||
        op.reg > HOST_R_EDI)
      return {};
    return add(reg_[op.reg], Val::of(Val::constant, static_cast<int32_t>(op.value)));
  }

  Val value(const host_decoded_insn_t& d, const host_insn_operand_t& op) const {
    if (op.type == HOST_OP_IMM) return Val::of(Val::constant, static_cast<int32_t>(op.value));
    if (is_gpr32(op)) return reg_[op.reg];
    if (is_memory(op) && op.dtype == HOST_OPW_DWORD) return load(address(d, op));
    return {};
  }

  // Writes v to the operand; false when it would put ESP or EBP out of reach.
  bool write(const host_decoded_insn_t& d, const host_insn_operand_t& op, const Val& v) {
    if (op.type == HOST_OP_REG) {
      uint16_t r = op.reg;
      if (r >= HOST_R_AL && r <= HOST_R_BH) r = (r - HOST_R_AL) % 4;
      if (r > HOST_R_EDI) return true;  // segment, x87, SIMD registers: not followed
      // ESP must stay known; EBP may take an unknown value (the caller's, popped back).
      if (r == HOST_R_ESP && (op.dtype != HOST_OPW_DWORD || !v.is_address())) return false;
      if (r == HOST_R_EBP && op.dtype != HOST_OPW_DWORD) return false;
      reg_[r] = op.dtype == HOST_OPW_DWORD ? v : Val{};
      return true;
    }
    if (is_memory(op)) {
      Val a = address(d, op);
      // A write of another width leaves the word unknown.
      store(a, op.dtype == HOST_OPW_DWORD ? v : Val{});
    }
    return true;
  }

  static Val add(const Val& a, const Val& b) {
    if (b.kind == Val::constant) {
      if (a.kind == Val::constant || a.is_address()) {
        Val r = a;
        r.off = a.off + b.off;
        return r;
      }
    }
    if (a.kind == Val::constant && b.is_address()) return add(b, a);
    return {};
  }
  Val sub(const Val& a, const Val& b) {
    if (b.kind == Val::constant) {
      Val neg = b;
      neg.off = -b.off;
      return add(a, neg);
    }
    if (a.kind == Val::stack && b.kind == Val::arg && a.n == 0 && (n_word_ == 0 || n_word_ == b.word)) {
      n_word_ = b.word;
      Val r = a;
      r.n = 1;
      return r;
    }
    if (a.kind == b.kind && a.is_address() && a.n == b.n) return Val::of(Val::constant, a.off - b.off);
    return {};
  }

  Step step(const host_decoded_insn_t& d) {
    const host_insn_operand_t& op0 = d.ops[0];
    const host_insn_operand_t& op1 = d.ops[1];
    Val& esp = reg_[HOST_R_ESP];
    switch (d.instruction_type) {
      case HOST_INSN_NOP:
      case HOST_INSN_CMP:
      case HOST_INSN_TEST:
      case HOST_INSN_FLAGOP:
        return Step::next;
      case HOST_INSN_PUSH: {
        if (op0.dtype == HOST_OPW_WORD || !esp.is_address()) return Step::fail;
        Val v = value(d, op0);
        esp.off -= 4;
        store(esp, v);
        return Step::next;
      }
      case HOST_INSN_POP: {
        if (op0.dtype == HOST_OPW_WORD || !esp.is_address() || is_reg32(op0, HOST_R_ESP)) return Step::fail;
        Val v = load(esp);
        esp.off += 4;
        return write(d, op0, v) ? Step::next : Step::fail;
      }
      case HOST_INSN_PUSHF:
        if (!esp.is_address()) return Step::fail;
        esp.off -= 4;
        store(esp, Val{});
        return Step::next;
      case HOST_INSN_POPF:
        if (!esp.is_address()) return Step::fail;
        esp.off += 4;
        return Step::next;
      case HOST_INSN_MOV:
        return write(d, op0, value(d, op1)) ? Step::next : Step::fail;
      case HOST_INSN_LEA:
        return write(d, op0, address(d, op1)) ? Step::next : Step::fail;
      case HOST_INSN_ADD:
      case HOST_INSN_SUB: {
        Val a = value(d, op0), b = value(d, op1);
        Val r = d.instruction_type == HOST_INSN_ADD ? add(a, b) : sub(a, b);
        const bool lowers_by_n = is_reg32(op0, HOST_R_ESP) && r.kind == Val::stack && r.n > a.n;
        if (!write(d, op0, r)) return Step::fail;
        if (lowers_by_n && !bottom_) bottom_ = r;
        return Step::next;
      }
      case HOST_INSN_XOR:
        if (op0.type == HOST_OP_REG && op1.type == HOST_OP_REG && op0.reg == op1.reg)
          return write(d, op0, Val::of(Val::constant, 0)) ? Step::next : Step::fail;
        return write(d, op0, Val{}) ? Step::next : Step::fail;
      case HOST_INSN_XCHG: {
        Val a = value(d, op0), b = value(d, op1);
        if ((op0.type == HOST_OP_REG && op0.dtype != HOST_OPW_DWORD) ||
            (op1.type == HOST_OP_REG && op1.dtype != HOST_OPW_DWORD))
          return Step::fail;
        return write(d, op0, b) && write(d, op1, a) ? Step::next : Step::fail;
      }
      case HOST_INSN_LEAVE: {
        esp = reg_[HOST_R_EBP];
        if (!esp.is_address()) return Step::fail;
        reg_[HOST_R_EBP] = load(esp);
        esp.off += 4;
        return Step::next;
      }
      case HOST_INSN_CALL:
      case HOST_INSN_CALLI:
        return Step::call;
      case HOST_INSN_JMP:
        return op0.type == HOST_OP_NEAR ? Step::jump : Step::fail;
      case HOST_INSN_RET:
        return Step::ret;
      default:
        break;
    }
    const uint32_t features = features_of(d.instruction_type);
    if (features & (HOST_CF_STOP | HOST_CF_CALL)) return Step::fail;
    switch (d.instruction_type) {
      case HOST_INSN_JCC:
      case HOST_INSN_LOOP:
      case HOST_INSN_JCXZ:
      case HOST_INSN_ENTER:
      case HOST_INSN_PUSHA:
      case HOST_INSN_POPA:
        return Step::fail;
      default:
        break;
    }
    // Anything else: its first operand (when it writes one) and the registers it may
    // change without naming them become unknown; ESP and EBP must not be among them.
    if (op0.type == HOST_OP_REG && (op0.reg == HOST_R_ESP || op0.reg == HOST_R_EBP)) return Step::fail;
    if (features & HOST_CF_CHG1)
      if (!write(d, op0, Val{})) return Step::fail;
    for (uint16_t r : {HOST_R_EAX, HOST_R_ECX, HOST_R_EDX, HOST_R_EBX, HOST_R_ESI, HOST_R_EDI}) reg_[r] = Val{};
    return Step::next;
  }

  std::optional<CalleeModel> result(const host_decoded_insn_t& d) {
    const Val esp = reg_[HOST_R_ESP];
    if (load(esp).kind != Val::ret) return std::nullopt;  // does not return to the caller
    Val after = esp;
    after.off += 4 + (d.ops[0].type == HOST_OP_IMM ? int64_t(d.ops[0].value) : 0);
    const Val ebp = reg_[HOST_R_EBP];
    CalleeModel m;
    // The frame pointer left pointing at a stack word that holds the caller's EBP: the
    // caller's frame, built here.
    if (ebp.kind == Val::stack && ebp.n == 0 && after.kind == Val::stack && after.n <= 1) {
      Val saved = load(ebp);
      if (saved.kind != Val::caller_ebp || saved.off != 0) return std::nullopt;
      const Val bottom = bottom_ ? *bottom_ : after;
      m.role = CalleeRole::frame_builder;
      m.n_slot = after.n ? n_word_ - 1 : -1;
      // The caller's SP before the call is the stack at entry + 4.
      m.sp_change = static_cast<int32_t>(after.off - 4);
      m.frame_pointer = static_cast<int32_t>(ebp.off - 4);
      m.local_size = static_cast<int32_t>(ebp.off - bottom.off);
      if (m.sp_change >= 0 || m.local_size <= 0 || bottom.n != after.n || (after.n && m.n_slot < 0)) return std::nullopt;
      return m;
    }
    // SP left relative to the caller's EBP: the caller's frame, undone here.
    if (after.kind == Val::caller_ebp && after.n == 0) {
      m.role = CalleeRole::frame_release;
      m.release_offset = static_cast<int32_t>(after.off);
      return m;
    }
    return std::nullopt;
  }

  Reader& reader_;
  std::array<Val, 8> reg_{};
  std::map<Key, Val> mem_;
  int n_word_ = 0;
  std::optional<Val> bottom_;
};

// --- stack probes -------------------------------------------------------------------------

bool is_probe_body(Reader& reader, address_t ea, int depth);

// push ecx; lea ecx, [esp+d]; sub ecx, eax; ... loads ESP from a register, touching the
// pages in between (a constant of 0x1000 or its mask).
bool probe_loop_body(Reader& reader, address_t ea) {
  std::optional<uint16_t> sp_reg;
  bool sub_size = false, page = false, loads_esp = false, returns = false;
  host_decoded_insn_t d;
  for (int i = 0; i < kMaxProbeScan; ++i) {
    int len = reader.decode(ea, d);
    if (len <= 0 || d.instruction_type == HOST_INSN_INT3) break;
    const host_insn_operand_t& op0 = d.ops[0];
    const host_insn_operand_t& op1 = d.ops[1];
    if (i == 0 && !(d.instruction_type == HOST_INSN_PUSH && is_gpr32(op0))) return false;
    if (d.instruction_type == HOST_INSN_LEA && is_gpr32(op0) && op1.type == HOST_OP_DISPL &&
        op1.reg == HOST_R_ESP && op1.index_reg == HOST_INDEX_NONE && op1.value >= 4 && op1.value <= 12)
      sp_reg = op0.reg;
    if (i + 1 == kProbeTakesSpWithin && !sp_reg) return false;
    if (d.instruction_type == HOST_INSN_SUB && sp_reg && is_reg32(op0, *sp_reg) && is_reg32(op1, HOST_R_EAX))
      sub_size = true;
    if (op1.type == HOST_OP_IMM && (op1.value == 0x1000 || op1.value == 0xFFFFF000)) page = true;
    if ((d.instruction_type == HOST_INSN_XCHG && (is_reg32(op0, HOST_R_ESP) || is_reg32(op1, HOST_R_ESP))) ||
        (d.instruction_type == HOST_INSN_MOV && is_reg32(op0, HOST_R_ESP) && is_gpr32(op1)))
      loads_esp = true;
    if (d.instruction_type == HOST_INSN_RET) returns = true;
    ea += static_cast<address_t>(len);
  }
  return sub_size && page && loads_esp && returns;
}

// push ecx; lea ecx, [esp+d]; sub ecx, eax; (rounding of EAX); pop ecx; jmp <probe>: the
// aligned probes (__alloca_probe_16, _8).
bool probe_tail_body(Reader& reader, address_t ea, int depth) {
  std::optional<uint16_t> sp_reg;
  bool sub_size = false;
  int pushed = 0;
  host_decoded_insn_t d;
  for (int i = 0; i < 16; ++i) {
    int len = reader.decode(ea, d);
    if (len <= 0) return false;
    const host_insn_operand_t& op0 = d.ops[0];
    const host_insn_operand_t& op1 = d.ops[1];
    const uint16_t t = d.instruction_type;
    if (i == 0 && !(t == HOST_INSN_PUSH && is_gpr32(op0))) return false;
    if (t == HOST_INSN_PUSH) {
      ++pushed;
    } else if (t == HOST_INSN_POP) {
      if (--pushed < 0) return false;
    } else if (t == HOST_INSN_JMP && op0.type == HOST_OP_NEAR) {
      return pushed == 0 && sub_size && is_probe_body(reader, op0.addr, depth + 1);
    } else if (op0.type == HOST_OP_REG && op0.reg == HOST_R_ESP) {
      return false;
    } else if (t == HOST_INSN_LEA && is_gpr32(op0) && op1.type == HOST_OP_DISPL && op1.reg == HOST_R_ESP) {
      sp_reg = op0.reg;
    } else if (t == HOST_INSN_SUB && sp_reg && is_reg32(op0, *sp_reg) && is_reg32(op1, HOST_R_EAX)) {
      sub_size = true;
    } else {
      if (features_of(t) & (HOST_CF_STOP | HOST_CF_CALL)) return false;
      if (t == HOST_INSN_JCC || t == HOST_INSN_LOOP || t == HOST_INSN_JCXZ) return false;
    }
    if (i + 1 == kProbeTakesSpWithin && !sp_reg) return false;
    ea += static_cast<address_t>(len);
  }
  return false;
}

bool is_probe_body(Reader& reader, address_t ea, int depth) {
  if (depth > 1) return false;
  if (depth > 0)
    if (auto m = model_by_name(ea); m && m->role == CalleeRole::probe) return true;
  return probe_loop_body(reader, ea) || probe_tail_body(reader, ea, depth);
}

// --- what bodies said, by address ---------------------------------------------------------

// What a body said, as every call of it asks: the model (a place in LearntTable's models),
// the byte values' generation it was last seen in, and the place of what was read.
// (Small: a look-up touches this alone while no byte changes.)
struct Said {
  uint64_t generation = 0;
  uint32_t model = 0;
  uint32_t read = 0;
};

// Where a body's bytes lie, and their fingerprint: what it said is checked against the
// database with them once a byte value may have changed.
struct BodyRead {
  uint64_t fingerprint = 0;
  uint32_t spans = 0;  // the first of its spans in LearntTable's spans
  uint16_t span_count = 0;
  bool fingerprinted = false;  // false: the body is read again whenever a byte value may have changed
};

// The models learnt from bodies, by address. Every call site asks: open addressing keeps a
// look-up to one probe or two, where a node-based map costs several misses.
class LearntTable {
 public:
  // What the body at target said, while it holds; nullopt when it was not read yet or its
  // bytes changed.
  std::optional<CalleeModel> model(address_t target) {
    Said* said = by_target_.find(target);
    if (!said) return std::nullopt;
    const uint64_t generation = db().space().value_generation();
    if (said->generation != generation) {
      const BodyRead& r = reads_[said->read];
      if (!r.fingerprinted || fingerprint(spans_of(r)) != r.fingerprint) return std::nullopt;
      said->generation = generation;
    }
    return models_[said->model];
  }
  // Keeps what the body at target said, in place of what it said before.
  void keep(address_t target, const CalleeModel& model, const Reader& read, uint64_t generation) {
    const std::vector<Span>& spans = read.spans();
    // Every routine called is kept once; the bound grows with the program, and a hostile
    // one calling everywhere (or changing its bodies over and over) starts over now and then.
    const size_t bound = std::max<size_t>(kMinKept, 2 * size_t(functions::functions().count()));
    if ((reads_.size() >= bound && !by_target_.contains(target)) || spans_.size() >= 4 * bound ||
        models_.size() >= bound)
      clear();
    bool made = false;
    Said& said = by_target_.at(target, &made);
    if (made) {
      said.read = static_cast<uint32_t>(reads_.size());
      reads_.emplace_back();
    }
    BodyRead& r = reads_[said.read];
    // The spans of a body read again take the place of its old ones when they fit.
    const size_t count = std::min<size_t>(spans.size(), UINT16_MAX);
    if (made || count > r.span_count) {
      r.spans = static_cast<uint32_t>(spans_.size());
      spans_.resize(spans_.size() + count);
    }
    std::copy_n(spans.begin(), count, spans_.begin() + r.spans);
    r.span_count = static_cast<uint16_t>(count);
    const std::optional<uint64_t> print = fingerprint(spans_of(r));
    r.fingerprint = print.value_or(0);
    r.fingerprinted = count == spans.size() && print.has_value() && !read.undecoded();
    said.model = place_of(model);
    said.generation = generation;
  }
  void clear() {
    by_target_.clear();
    reads_.clear();
    reads_.shrink_to_fit();
    spans_.clear();
    spans_.shrink_to_fit();
    models_.clear();
  }

 private:
  static constexpr size_t kMinKept = 100000;
  // Bodies say a few models over and over; past this many a new one is not looked for.
  static constexpr size_t kModelsSearched = 64;

  std::span<const Span> spans_of(const BodyRead& r) const { return {spans_.data() + r.spans, r.span_count}; }
  uint32_t place_of(const CalleeModel& m) {
    if (models_.size() <= kModelsSearched)
      for (size_t i = 0; i < models_.size(); ++i)
        if (models_[i] == m) return static_cast<uint32_t>(i);
    models_.push_back(m);
    return static_cast<uint32_t>(models_.size() - 1);
  }

  AddressMap<Said> by_target_;
  std::vector<BodyRead> reads_;
  std::vector<Span> spans_;
  std::vector<CalleeModel> models_;
};

LearntTable& learnt() {
  static LearntTable t;
  return t;
}

CalleeModel model_by_body(address_t target) {
  auto& cache = learnt();
  if (std::optional<CalleeModel> said = cache.model(target)) return *said;
  // Kept from one body to the next: every callee's body is read once.
  static Reader reader;
  reader.clear();
  CalleeModel m;
  // Only code segments hold bodies (a call through a cell names the cell, in data).
  const auto* seg = db().segment_at(target);
  if (seg && seg->record.type == HOST_SEG_CODE) {
    if (is_probe_body(reader, target, 0)) {
      m.role = CalleeRole::probe;
    } else if (auto r = Simulation(reader).run(target)) {
      m = *r;
    }
  }
  // A body that changed takes the place of what it said before.
  cache.keep(target, m, reader, db().space().value_generation());
  return m;
}

}  // namespace

CalleeModel callee_model(address_t target) {
  if (target == NO_ADDRESS) return {};
  if (auto m = model_by_name(target)) return *m;
  return model_by_body(target);
}

CalleeRole role_of_name(const char* name) {
  return name ? model_of_role_name(name).role : CalleeRole::none;
}

CalleeRole role_of_named(address_t ea) {
  const std::string* n = db().name(ea);
  return n ? role_of_name(n->c_str()) : CalleeRole::none;
}

void name_role_changed(address_t ea, CalleeRole old_role) {
  if (role_of_named(ea) == old_role) return;
  // Calls of ea (directly or through thunks of it), and calls through ea when it is an
  // import cell.
  requeue_callers(ea);
  for (const Xref& x : xrefs().refs_to(ea)) {
    if (x.type != HOST_XREF_READ || !host_is_call_insn(x.from)) continue;
    functions::FunctionEntry* caller = functions::functions().entry_at(x.from);
    if (!caller) continue;
    mark_stack_suspect(*caller);
  }
}

void clear_callee_models() { learnt().clear(); }

namespace {
// A routine named as a stack probe or frame helper (or no longer so) changes what calls of
// it do to their callers' stacks: they are analysed again.
uint8_t role_before_rename(address_t ea) { return uint8_t(role_of_named(ea)); }
void role_after_rename(address_t ea, uint8_t before) { name_role_changed(ea, CalleeRole(before)); }
const bool g_watching_renames = (watch_renames({role_before_rename, role_after_rename}), true);
}  // namespace

}  // namespace zelk::code
