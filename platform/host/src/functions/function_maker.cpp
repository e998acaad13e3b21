#include "functions/function_maker.h"

#include <algorithm>
#include <set>
#include <vector>

#include "code/auto_analysis.h"
#include "code/code_flow.h"
#include "code/instruction_types.h"
#include "code/stack_analysis.h"
#include "code/x86_decoder.h"
#include "code/xref_table.h"
#include "core/database.h"
#include "functions/function_table.h"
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
  for (const code::Xref& x : code::xrefs().refs_to(ea))
    if (x.type == HOST_XREF_CALL) return true;
  return false;
}

// The instructions reached from start without entering another function. With a limit,
// addresses at or beyond it are queued for the auto-analysis instead.
std::set<address_t> reach(address_t start, address_t limit) {
  std::set<address_t> body;
  std::vector<address_t> work{start};
  while (!work.empty()) {
    address_t a = work.back();
    work.pop_back();
    if (body.count(a)) continue;
    if (a < start || a >= limit) {
      code::analysis().queue_code(a);
      continue;
    }
    // A jump into another function, or to where a call goes (a function to be), is a tail
    // call, not more of this function.
    if (a != start && (functions().entry_at(a) || is_call_target(a))) continue;
    if (!code::make_insn(a)) continue;
    body.insert(a);
    for (address_t next : code::analyze_insn(a).next)
      if (!body.count(next)) work.push_back(next);
  }
  return body;
}

// A function of one jump is a thunk.
bool is_one_jump(address_t start, address_t end) {
  host_decoded_insn_t d;
  int len = code::decode_at(start, d);
  return len > 0 && uint64_t(start) + len == end &&
         (d.instruction_type == HOST_INSN_JMP || d.instruction_type == HOST_INSN_JMPI);
}

}  // namespace

int make_function(address_t start, address_t end) {
  FunctionTable& table = functions();
  if (table.entry_at(start)) return 0;
  if (end != NO_ADDRESS && end <= start) return 0;
  if (!code::make_insn(start)) return 0;

  const address_t next = next_function_start(start);
  address_t fend;
  if (end == NO_ADDRESS) {
    // The instructions reached, in address order, as far as no wider gap than kMaxGap
    // lies between them (alignment, a jump table, bytes jumped over).
    std::set<address_t> body = reach(start, next);
    uint64_t e = start;
    for (address_t a : body) {
      if (a > e + kMaxGap) break;
      e = std::max<uint64_t>(e, db().space().item_end(a));
    }
    fend = static_cast<address_t>(std::min<uint64_t>({e, next, 0xFFFFFFFFu}));
  } else {
    if (next < end) return 0;
    reach(start, end);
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
