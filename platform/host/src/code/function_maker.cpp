#include "code/function_maker.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <vector>

#include "code/alignment_padding.h"
#include "code/auto_analysis.h"
#include "code/code_flow.h"
#include "code/function_table.h"
#include "code/instruction_types.h"
#include "code/jump_tables.h"
#include "code/seh_scopes.h"
#include "code/settled_code.h"
#include "code/stack_analysis.h"
#include "code/x86_decoder.h"
#include "code/xref_table.h"
#include "database/database.h"
#include "types/structures.h"

namespace zelk::functions {

namespace {

// The widest run of bytes the flow jumps over that a function still spans.
constexpr uint64_t kMaxGap = 64;

// Start of the first function after ea, NO_ADDRESS when none.
address_t next_function_start(address_t ea) {
  const auto& entries = functions().entries();
  auto it = std::upper_bound(entries.begin(), entries.end(), ea,
                             [](address_t a, const auto& e) { return a < e->record.start; });
  return it == entries.end() ? NO_ADDRESS : (*it)->record.start;
}

bool is_call_target(address_t ea) {
  // Asked of every instruction a body reaches, and few are referred to: an address that
  // exists and carries no reference mark has no reference to it.
  const auto& space = db().space();
  if (!space.has_mark(ea, HOST_FF_REF) && space.is_enabled(ea)) return false;
  return !code::xrefs().walk_to(ea, [](const code::Xref& x) { return x.type != HOST_XREF_CALL; });
}

// Addresses at or above a base, as bits: the body of a function is dense, and a tree node
// per instruction cost more than the rest of the walk.
class AddressBits {
 public:
  // Empty, for addresses at or above base; the words are kept for the next body.
  void reset(address_t base) {
    base_ = base;
    words_.clear();
  }
  bool contains(address_t a) const {
    const uint64_t i = uint64_t(a) - base_;
    return a >= base_ && i / 64 < words_.size() && (words_[i / 64] >> (i % 64) & 1);
  }
  void insert(address_t a) {
    const uint64_t i = uint64_t(a) - base_;
    if (i / 64 >= words_.size()) words_.resize(std::max<size_t>(i / 64 + 1, words_.size() * 2));
    words_[i / 64] |= uint64_t(1) << (i % 64);
  }
  size_t capacity_words() const { return words_.capacity(); }
  // The addresses held, in order, at the end of out.
  void append_to(std::vector<address_t>& out) const {
    for (size_t w = 0; w < words_.size(); ++w)
      for (uint64_t bits = words_[w]; bits; bits &= bits - 1)
        out.push_back(base_ + static_cast<address_t>(w * 64 + unsigned(std::countr_zero(bits))));
  }

 private:
  address_t base_ = 0;
  std::vector<uint64_t> words_;
};

// What reach works with, kept from one function to the next: the static symbols make
// functions by the ten thousand.
struct ReachScratch {
  AddressBits in_body;
  std::vector<address_t> work;
  std::vector<code::ToSettle> analysed;
  std::vector<address_t> body;
  std::vector<address_t> scope_entries;
};

// True when only the body calls a, and the body runs into it (no jump, no return before it)
// or the function's scope table names it: a __finally block that the body calls and the
// handler is or goes on to, code of the body. A function made there before, as the call's
// target, goes.
bool take_funclet(address_t a, const AddressBits& in_body, const std::vector<address_t>& scope_entries) {
  const address_t before = code::insn_falling_into(a);
  const bool runs_into = before != NO_ADDRESS && in_body.contains(before);
  if (!runs_into && std::find(scope_entries.begin(), scope_entries.end(), a) == scope_entries.end()) return false;
  const bool called_from_body = code::xrefs().walk_to(a, [&](const code::Xref& x) {
    return x.type != HOST_XREF_CALL || in_body.contains(x.from);
  });
  if (!called_from_body) return false;
  if (const FunctionEntry* f = functions().entry_at(a)) {
    if (f->record.start != a) return false;
    delete_function(a);
  }
  return true;
}

bool called_only_from(address_t ea, address_t start, uint64_t end);

// A __finally block the scope table of the function at start names, and which only the code
// between start and it calls, was made a function of its own as the call's target: it is
// the function's code, and goes as a function before the function's end is looked for.
void release_scope_funclets(address_t start) {
  std::vector<address_t> entries;
  code::add_seh_scope_entries(start, NO_ADDRESS, entries);
  for (address_t a : entries) {
    const FunctionEntry* f = functions().entry_starting_at(a);
    if (f && called_only_from(a, start, a)) delete_function(a);
  }
}

// The instructions reached from start without entering another function, in address
// order (in scratch.body). With a limit, addresses at or beyond it are queued for the
// auto-analysis instead.
const std::vector<address_t>& reach(address_t start, address_t limit, ReachScratch& scratch) {
  AddressBits& in_body = scratch.in_body;
  in_body.reset(start);
  std::vector<address_t>& body = scratch.body;
  body.clear();
  auto& analysed = scratch.analysed;
  analysed.clear();
  std::vector<address_t>& work = scratch.work;
  // The __try scopes' filters and handlers, which only the scope table reaches, are walked
  // after the flow from the entry.
  std::vector<address_t>& scope_entries = scratch.scope_entries;
  scope_entries.clear();
  code::add_seh_scope_entries(start, limit, scope_entries);
  work.assign(scope_entries.begin(), scope_entries.end());
  work.push_back(start);
  while (!work.empty()) {
    address_t a = work.back();
    work.pop_back();
    if (in_body.contains(a)) continue;
    if (a < start || a >= limit) {
      code::analysis().queue_code(a);
      continue;
    }
    // A jump into another function, or to where a call goes (a function to be), is a tail
    // call, not more of this function.
    if (a != start && (functions().entry_at(a) || is_call_target(a)) && !take_funclet(a, in_body, scope_entries)) continue;
    std::optional<code::Successors> made = code::make_and_analyze(a);
    if (!made) continue;
    in_body.insert(a);
    code::Successors& s = *made;
    for (address_t next : s.next)
      if (!in_body.contains(next)) work.push_back(next);
    for (address_t next : s.cases)
      if (!in_body.contains(next)) work.push_back(next);
    if (s.may_settle) analysed.push_back({a, s.next});
  }
  for (const code::ToSettle& t : analysed) code::settle_if_done(t);
  // The bits are in address order already: no sort.
  in_body.append_to(body);
  return body;
}

// The scratch of reach for one make_function; a nested one (none is expected) gets its own.
class ReachUse {
 public:
  ReachUse() : scratch_(shared().busy ? own_ : shared().scratch) {
    if (&scratch_ != &own_) shared().busy = true;
  }
  ~ReachUse() {
    if (&scratch_ == &own_) return;
    shared().busy = false;
    // A huge body does not keep its buffers for all the small ones.
    constexpr size_t kKept = 4096;
    if (scratch_.analysed.capacity() > kKept || scratch_.in_body.capacity_words() > kKept) scratch_ = ReachScratch{};
  }
  ReachScratch& scratch() { return scratch_; }

 private:
  struct Shared {
    ReachScratch scratch;
    bool busy = false;
  };
  static Shared& shared() {
    static Shared s;
    return s;
  }
  ReachScratch own_;
  ReachScratch& scratch_;
};

// A call target whose callers all lie in [start, end): a local routine of that code (a
// __finally funclet, a helper the function calls into its own tail), not a function.
bool called_only_from(address_t ea, address_t start, uint64_t end) {
  bool called = false;
  const bool inside = code::xrefs().walk_to(ea, [&](const code::Xref& x) {
    if (x.type != HOST_XREF_CALL) return true;
    called = true;
    return x.from >= start && x.from < end;
  });
  return inside && called;
}

// True when code outside [start, end) jumps to or refers to ea: an entry of its own.
bool referred_from_outside(address_t ea, address_t start, uint64_t end) {
  return !code::xrefs().walk_to(ea, [&](const code::Xref& x) { return x.from >= start && x.from < end; });
}

// The end of a function whose flow ends at e: instructions already made right after it
// (a handler reached through a scope table, code after a jump table, a funclet the body
// calls) belong to it while they start no function, belong to none, bear no name and are
// reached from nowhere else.
uint64_t extend_over_made_code(address_t start, uint64_t e, address_t next) {
  auto& space = db().space();
  while (e < next && e <= 0xFFFFFFFFu) {
    const address_t a = static_cast<address_t>(e);
    if (!code::is_code_head(a) || functions().entry_at(a) || db().names().name(a)) break;
    if (is_call_target(a) ? !called_only_from(a, start, e) : referred_from_outside(a, start, e)) break;
    // Settled as the body's own instructions are: the auto-analysis need not do it again.
    code::settle_if_done(a, code::analyze_insn(a));
    const uint64_t end = space.item_end(a);
    if (end <= e) break;
    e = end;
  }
  return e;
}

// True when ea is reached by jumps alone: no instruction falls through into it.
bool only_jumped_to(address_t ea) {
  const bool jumped = !code::xrefs().walk_to(ea, [](const code::Xref& x) { return x.type != HOST_XREF_JUMP; });
  if (!jumped) return false;
  auto& space = db().space();
  for (address_t back = 1; back <= 15 && back <= ea; ++back) {
    const address_t a = ea - back;
    if (!code::is_code_head(a) || space.item_end(a) != ea) continue;
    host_decoded_insn_t d;
    if (code::decode_at(a, d) > 0 && !(code::features_of(d.instruction_type) & HOST_CF_STOP)) return false;
  }
  return true;
}

// A function of one jump is a thunk.
bool is_one_jump(address_t start, address_t end) {
  host_decoded_insn_t d;
  int len = code::decode_at(start, d);
  return len > 0 && uint64_t(start) + len == end &&
         (d.instruction_type == HOST_INSN_JMP || d.instruction_type == HOST_INSN_JMPI);
}

// The bytes of [start, end) that no item holds made instructions, one after the other, and
// analysed (references, call targets): code no flow reaches, behind a call that never returns
// or a handler only a table of its own names. The items there stay: the code the flow made,
// jump tables, data. The flow going on from the instructions made is left to the
// auto-analysis.
void sweep_free_bytes(address_t start, address_t end) {
  auto& space = db().space();
  std::vector<address_t> onward;
  for (uint64_t a = start; a < end;) {
    const address_t ea = static_cast<address_t>(a);
    // Mostly the instructions the flow made, end to end: read off the head bits.
    if (space.is_code_head(ea)) {
      a = space.code_run_end(ea, end);
      continue;
    }
    if (space.flags(ea) & HOST_FF_CLASS_MASK) {
      a = std::max<uint64_t>(a + 1, space.item_end(ea));
      continue;
    }
    std::optional<code::Successors> made = code::make_and_analyze(ea);
    if (!made) {
      ++a;
      continue;
    }
    onward.insert(onward.end(), made->next.begin(), made->next.end());
    onward.insert(onward.end(), made->cases.begin(), made->cases.end());
    a = std::max<uint64_t>(a + 1, space.item_end(ea));
  }
  for (address_t next : onward)
    if (!code::is_code_head(next)) code::analysis().queue_code(next);
}

}  // namespace

bool cover_range(address_t start, address_t end) {
  FunctionTable& table = functions();
  if (end <= start || !table.entry_starting_at(start)) return false;
  // A function starting inside the range is a guess at a part of this one (a label, code
  // behind a call the flow stopped at): it goes.
  for (address_t next = next_function_start(start); next != NO_ADDRESS && next < end; next = next_function_start(start))
    if (!delete_function(next)) return false;
  FunctionEntry* f = table.entry_starting_at(start);
  if (!f) return false;
  // An instruction made in a function marks its stack analysis out of date itself.
  if (table.widen(f, end)) code::analysis().queue_stack(start);
  const code::SettledCode::Walk walk;
  sweep_free_bytes(start, end);
  return true;
}

int make_function(address_t start, address_t end) {
  FunctionTable& table = functions();
  if (FunctionEntry* outer = table.entry_at(start)) {
    // A function named to start where another only jumps to, past code the flow does not
    // fall through: the jump is a tail call, and the other ends here.
    if (outer->record.start == start || !only_jumped_to(start) || !table.truncate(outer, start)) return 0;
    code::analysis().queue_stack(outer->record.start);
  }
  if (end != NO_ADDRESS && end <= start) return 0;
  if (!code::make_insn(start)) return 0;
  const code::SettledCode::Walk walk;

  release_scope_funclets(start);
  const address_t next = next_function_start(start);
  address_t fend;
  if (end == NO_ADDRESS) {
    // The instructions reached, in address order, as far as no wider gap than kMaxGap
    // lies between them (alignment, a jump table, bytes jumped over).
    ReachUse use;
    const std::vector<address_t>& body = reach(start, next, use.scratch());
    uint64_t e = start;
    for (address_t a : body) {
      // A jump table among the code is the function's too, however long.
      if (a > e + kMaxGap) e = code::jump_tables().end_of_tables_at(e);
      if (a > e + kMaxGap) break;
      e = std::max<uint64_t>(e, db().space().item_end(a));
    }
    e = extend_over_made_code(start, code::jump_tables().end_of_tables_at(e), next);
    fend = static_cast<address_t>(std::min<uint64_t>({e, next, 0xFFFFFFFFu}));
    // Padding the flow ran into (after a call it did not know never returns) is no part of it.
    if (const address_t trimmed = code::end_before_padding(start, fend); trimmed > start) fend = trimmed;
  } else {
    if (next < end) return 0;
    ReachUse use;
    reach(start, end, use.scratch());
    fend = end;
  }

  FunctionEntry* f = table.add(start, fend);
  if (!f) return 0;
  db().space().set_bits(start, HOST_FF_FUNC);
  if (is_one_jump(start, fend)) f->record.flags |= HOST_FUNC_THUNK;
  f->extra.stack_dirty = true;
  code::analysis().queue_stack(start);
  code::requeue_callers(start);
  return 1;
}

bool delete_function(address_t ea) {
  FunctionTable& table = functions();
  FunctionEntry* f = table.entry_at(ea);
  if (!f) return false;
  const address_t start = f->record.start;
  if (f->record.frame != NO_NODE) types::structs().remove(f->record.frame);
  db().space().clear_bits(start, HOST_FF_FUNC);
  table.remove(start);
  code::requeue_callers(start);
  return true;
}

}  // namespace zelk::functions
